#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/os.h"

namespace OBJECTS2D_OS_PLATFORM {
namespace {

HANDLE Handle(Stream stream) noexcept {
  switch (stream) {
    case Stream::Input:
      return GetStdHandle(STD_INPUT_HANDLE);
    case Stream::Output:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case Stream::Error:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void Start() noexcept {
  // Failures are reported on standard error, never in a message window of the system's.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

Device Identify(Stream stream) noexcept {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Device::Unavailable;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return Device::Console;
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return Device::File;
    default:
      return Device::Unavailable;
  }
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  DWORD count = 0;
  if (ReadFile(Handle(stream), buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
    return {count, 0};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return {0, 0};
  return {0, static_cast<int>(error)};
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  DWORD count = 0;
  if (!WriteFile(Handle(stream), bytes, static_cast<DWORD>(size), &count, nullptr)) {
    return {count, static_cast<int>(GetLastError())};
  }
  return {count, 0};
}

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

bool HasTableMeaning(int number) noexcept {
  switch (number) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  char path[32768];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return 0;
  const char* const backslash = std::strrchr(path, '\\');
  const char* const base = backslash != nullptr ? backslash + 1 : path;
  std::size_t count = std::strlen(base);
  if (count > capacity) count = capacity;
  std::copy_n(base, count, name);
  return count;
}

std::uint32_t CodeOffset(const void* code) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
}

void ToConsoleCodePage(char* text, std::size_t size) noexcept {
  CharToOemBuffA(text, text, static_cast<DWORD>(size));
}

}  // namespace OBJECTS2D_OS_PLATFORM
