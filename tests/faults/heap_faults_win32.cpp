// Linked with --wrap=malloc into a Windows test build of the program: makes the mallocs that
// OBJECTS2D_FAULTS plans fail, "malloc:N:ENOMEM" or "malloc:N+:ENOMEM" (that one and every
// later one), in the words of the Linux layer below the seam (syscall_faults.cpp). N counts from
// the process's first malloc: the C runtime's start-up, then the C++ runtime's, before main,
// then the program's. The plan is read at the first malloc, through the system, which needs no
// heap. The program's objects running out of memory alone is the seam layer's allocate.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>
#include <string_view>

#include "fault_plan.h"

// The linker's --wrap gives these their reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __real_malloc(std::size_t size);

namespace {

// Zero before any constructor runs: the first malloc comes before them.
struct Layer {
  bool read;
  int count;
  fault_plan::When faults[8];
  long made;
};
Layer layer;

const char* Take(const fault_plan::Entry& entry) {
  if (entry.call != "malloc") return "unknown call";
  if (entry.result != "ENOMEM") return "unknown result of the call";
  if (layer.count == static_cast<int>(sizeof layer.faults / sizeof *layer.faults)) {
    return "too many faults";
  }
  layer.faults[layer.count++] = entry.when;
  return nullptr;
}

[[noreturn]] void Refuse(std::string_view what, std::string_view where) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  for (const std::string_view text : {std::string_view{"heap_faults: "}, what,
                                      std::string_view{": "}, where, std::string_view{"\n"}}) {
    DWORD written = 0;
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  ExitProcess(125);
}

void ReadPlan() {
  char text[512];
  const DWORD length = GetEnvironmentVariableA("OBJECTS2D_FAULTS", text, sizeof text);
  if (length >= sizeof text) Refuse("plan too long", {});
  if (const fault_plan::Error error = fault_plan::Parse({text, length}, Take);
      error.what != nullptr) {
    Refuse(error.what, error.where);
  }
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  if (!layer.read) {
    layer.read = true;
    ReadPlan();
  }
  const long count = ++layer.made;
  for (int i = 0; i < layer.count; ++i) {
    if (layer.faults[i].Hits(count)) return nullptr;
  }
  return __real_malloc(size);
}
// NOLINTEND(bugprone-reserved-identifier)
