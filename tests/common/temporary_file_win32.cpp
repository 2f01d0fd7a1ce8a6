/*
 * Makes the file in two steps: GetTempFileNameA picks a name in the temporary directory, then
 * CreateFileA opens it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "temporary_file.h"

void* TemporaryFile(unsigned long access, bool inheritable) {
  char directory[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(sizeof directory, directory) == 0 ||
      GetTempFileNameA(directory, "o2d", 0, path) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  // GetTempFileNameA, given 0, has already created the file, so CREATE_NEW would fail here;
  // CREATE_ALWAYS accepts it.
  return CreateFileA(path, access, FILE_SHARE_READ, inheritable ? &inherited : nullptr,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}
