#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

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

// A pipe in PIPE_NOWAIT mode cannot be waited on in the kernel, and its mode is not ours to
// change: it is tried again after this pause.
void PauseBeforeRetry() noexcept { Sleep(10); }

// Whether `handle` is a pipe of messages. Wine's pipes of the Unix side, of bytes, end with a
// read of no bytes that succeeds.
bool OfMessages(HANDLE handle) noexcept {
  DWORD flags = 0;
  return GetFileType(handle) == FILE_TYPE_PIPE &&
         GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) &&
         (flags & PIPE_TYPE_MESSAGE) != 0;
}

// A console gives a Ctrl-Z as the byte it is only to ReadConsole (ReadFile turns a Ctrl-Z at
// the start of a line into an empty read), so that an empty read there is Ctrl-C or Ctrl-Break:
// never the end of input. The system's handler ends the process from another thread a moment
// later; where nothing does (Ctrl-C ignored), the read goes on after that moment.
ReadResult ReadConsoleText(HANDLE console, char* buffer, std::size_t capacity) noexcept {
  for (;;) {
    DWORD count = 0;
    if (ReadConsoleA(console, buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
      if (count > 0) return {count, 0};
    } else if (const DWORD error = GetLastError(); error != ERROR_OPERATION_ABORTED) {
      return {0, static_cast<int>(error)};
    }
    Sleep(100);
  }
}

}  // namespace

void StartConsoleRun() noexcept {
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
      return Device::Buffered;
    default:
      return Device::Unavailable;
  }
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  const HANDLE handle = Handle(stream);
  if (DWORD mode = 0; GetConsoleMode(handle, &mode)) {
    return ReadConsoleText(handle, buffer, capacity);
  }
  for (bool again = false;; again = true) {
    DWORD count = 0;
    if (ReadFile(handle, buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
      if (count > 0 || !OfMessages(handle)) return {count, 0};
      // A pipe of messages ends only broken: no bytes were an empty message, which holds no
      // line. A row of them naps, as an empty pipe that does not wait does.
      if (again) PauseBeforeRetry();
      continue;
    }
    switch (const DWORD error = GetLastError()) {
      case ERROR_MORE_DATA:  // a message longer than the buffer: the rest comes with the next read
        return {count, 0};
      case ERROR_BROKEN_PIPE:
        return {0, 0};
      case ERROR_NO_DATA:  // a non-blocking pipe with nothing in it yet
        PauseBeforeRetry();
        break;
      default:
        return {0, static_cast<int>(error)};
    }
  }
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  const HANDLE handle = Handle(stream);
  std::size_t done = 0;
  while (done < size) {
    DWORD count = 0;
    if (!WriteFile(handle, bytes + done, static_cast<DWORD>(size - done), &count, nullptr)) {
      const DWORD error = GetLastError();
      return {done + count, static_cast<int>(error)};
    }
    done += count;
    if (count == 0) {
      // Only a non-blocking pipe that is full takes nothing without a reason, and takes more
      // once its reader has read; anything else that takes nothing will take no more.
      if (GetFileType(handle) != FILE_TYPE_PIPE) break;
      PauseBeforeRetry();
    }
  }
  return {done, 0};
}

int Close(Stream stream) noexcept {
  const HANDLE handle = Handle(stream);
  // CloseHandle tells only whether the handle may be closed (its parent may protect it), never
  // of a write; a write that a disk file lost shows in a flush, which on a pipe would wait.
  const int lost = GetFileType(handle) == FILE_TYPE_DISK && !FlushFileBuffers(handle)
                       ? static_cast<int>(GetLastError())
                       : 0;
  // A parent may give two standard streams one handle (standard error joined to output): the
  // other still needs it, for the report of a failure among others, and the process's end
  // closes it.
  bool shared = false;
  for (const Stream other : {Stream::Input, Stream::Output, Stream::Error}) {
    shared = shared || (other != stream && Handle(other) == handle);
  }
  if (!shared) static_cast<void>(CloseHandle(handle));
  return lost;
}

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

bool HasTheTablesMeaning(int number) noexcept {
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
  // Room for the longest path Windows has: a name cut at the buffer's end would be no name.
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, std::size(path));
  if (length == 0 || length >= std::size(path) || capacity == 0) return 0;
  const wchar_t* base = path + length;
  while (base > path && base[-1] != L'\\') --base;
  // Read wide, the name keeps every letter that the console's OEM code page has. Each letter
  // takes at least one byte; where they take more than `capacity`, the last ones are left out.
  for (std::size_t letters = std::min<std::size_t>(path + length - base, capacity); letters > 0;
       --letters) {
    const int count = WideCharToMultiByte(CP_OEMCP, 0, base, static_cast<int>(letters), name,
                                          static_cast<int>(capacity), nullptr, nullptr);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return 0;
}

std::uint32_t CodeOffset(const void* code) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
}

}  // namespace OBJECTS2D_OS_PLATFORM
