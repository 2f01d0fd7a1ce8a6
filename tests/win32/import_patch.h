#pragma once

// A Windows function stood in for below the seam: the tests replace what this executable
// imports, so that the runtime's file calls the stand-in where it would call the system.
class ImportPatch {
 public:
  // Points this executable's import of `name` from `dll` at `replacement` until it goes.
  ImportPatch(const char* dll, const char* name, const void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

 private:
  void Set(const void* function);

  const void** slot_ = nullptr;
  const void* original_ = nullptr;
};
