#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "runtime/os.h"

// Provided by the linker at the first byte of the executable's image.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier): its name

namespace OBJECTS2D_OS_PLATFORM {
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

// EAGAIN and EWOULDBLOCK are one number on Linux, not on every system.
bool WouldBlock(int error) noexcept {
  return error == EAGAIN || error == EWOULDBLOCK;  // NOLINT(misc-redundant-expression)
}

// Waits until `fd` is ready for `events`. A descriptor left non-blocking by whoever shares it
// keeps its flags, which are theirs; the call after this one tells what became of it.
int WaitUntilReady(int fd, short events) noexcept {
  pollfd ready{fd, events, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

void Start() noexcept {
  // A reader that has gone away (EPIPE) and a file-size limit (EFBIG) make refused writes to
  // report, not a silent death. Both calls fail only for an invalid signal.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

Device Identify(Stream stream) noexcept {
  struct stat status {};
  if (fstat(Descriptor(stream), &status) != 0) return Device::Unavailable;
  return S_ISCHR(status.st_mode) ? Device::Console : Device::File;
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  const int fd = Descriptor(stream);
  for (;;) {
    const ssize_t count = read(fd, buffer, capacity);
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (WouldBlock(error)) {
      if (const int failed = WaitUntilReady(fd, POLLIN); failed != 0) return {0, failed};
      continue;
    }
    if (error == EPIPE) return {0, 0};
    return {0, error};
  }
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  const int fd = Descriptor(stream);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = write(fd, bytes + done, size - done);
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (WouldBlock(error)) {
        if (const int failed = WaitUntilReady(fd, POLLOUT); failed != 0) return {done, failed};
        continue;
      }
      return {done, error};
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return {done, 0};
}

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

// No errno means what the table says for its number: every one reads "I/O error N".
bool HasTableMeaning(int /*number*/) noexcept { return false; }

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  char path[4096];
  std::string_view full = program_invocation_name != nullptr ? program_invocation_name : "";
  if (const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1); length > 0) {
    path[length] = '\0';
    full = {path, static_cast<std::size_t>(length)};
    // The kernel marks an executable removed or replaced since it started; a file that really
    // has such a name is still there.
    constexpr std::string_view kDeleted = " (deleted)";
    if (full.ends_with(kDeleted) && access(path, F_OK) != 0) {
      full.remove_suffix(kDeleted.size());
    }
  }
  if (const std::size_t slash = full.rfind('/'); slash != std::string_view::npos) {
    full.remove_prefix(slash + 1);
  }
  const std::size_t count = std::min(full.size(), capacity);
  std::copy_n(full.data(), count, name);
  return count;
}

std::uint32_t CodeOffset(const void* code) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(&__executable_start));
}

}  // namespace OBJECTS2D_OS_PLATFORM
