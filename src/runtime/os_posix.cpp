#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "runtime/os.h"

// Provided by the linker at the first byte of the executable's image.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier): its name

namespace os {
namespace {

int Descriptor(Stream stream) noexcept {
  switch (stream) {
    case Stream::Input:
      return STDIN_FILENO;
    case Stream::Output:
      return STDOUT_FILENO;
    case Stream::Error:
      return STDERR_FILENO;
  }
  return -1;
}

}  // namespace

void Start() noexcept {
  // A reader that has gone away makes a refused write (EPIPE) to report, not a silent death.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));  // fails only for an invalid signal
}

Device Identify(Stream stream) noexcept {
  struct stat status {};
  if (fstat(Descriptor(stream), &status) != 0) return Device::Unavailable;
  return S_ISCHR(status.st_mode) ? Device::Console : Device::File;
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  for (;;) {
    const ssize_t count = read(Descriptor(stream), buffer, capacity);
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    if (errno == EINTR) continue;
    if (errno == EPIPE) return {0, 0};
    return {0, errno};
  }
}

int Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t count = write(Descriptor(stream), bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return kDiskFull;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  const char* full = program_invocation_name != nullptr ? program_invocation_name : "";
  if (length > 0) {
    path[length] = '\0';
    full = path;
  }
  const char* slash = std::strrchr(full, '/');
  const char* base = slash != nullptr ? slash + 1 : full;
  std::size_t count = std::strlen(base);
  if (count > capacity) count = capacity;
  std::copy_n(base, count, name);
  return count;
}

std::uint32_t CodeOffset(const void* code) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(&__executable_start));
}

// Linux has no OEM code page: the text goes out as it is.
void ToConsoleCodePage(char* /*text*/, std::size_t /*size*/) noexcept {}

}  // namespace os
