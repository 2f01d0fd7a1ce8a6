/*
 * Swaps one entry of the running executable's import address table, found by walking the PE
 * headers in memory, and puts the old address back on destruction. Calls from other modules or
 * through GetProcAddress are not affected. Patches of the same import must go in reverse order,
 * since each restores what it found.
 */
#include "import_patch.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

ImportPatch::ImportPatch(const char* dll, const char* name, const void* replacement) {
  auto* const image = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* module =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
       module->Name != 0 && slot_ == nullptr; ++module) {
    if (_stricmp(reinterpret_cast<const char*>(image + module->Name), dll) != 0) continue;
    // The loader overwrites FirstThunk with addresses, so names come from the parallel
    // OriginalFirstThunk, in step.
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(image + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0) {
        slot_ = reinterpret_cast<const void**>(&slots->u1.Function);
        break;
      }
    }
  }
  // With slot_ null the destructor restores nothing, and the test runs on, marked failed.
  if (slot_ == nullptr) {
    ADD_FAILURE() << "the executable does not import " << name;
    return;
  }
  original_ = *slot_;
  Set(replacement);
}

ImportPatch::~ImportPatch() {
  if (slot_ != nullptr) Set(original_);
}

void ImportPatch::Set(const void* function) {
  DWORD protection = 0;
  VirtualProtect(static_cast<void*>(slot_), sizeof *slot_, PAGE_READWRITE, &protection);
  *slot_ = function;
  // VirtualProtect fails without somewhere to store the old protection, hence the reused variable.
  VirtualProtect(static_cast<void*>(slot_), sizeof *slot_, protection, &protection);
}
