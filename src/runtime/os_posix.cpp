// The seam on Linux with glibc. What it relies on beyond POSIX: /proc/self/exe and
// getauxval(AT_EXECFN) for the executable's name, glibc's program_invocation_name (argv[0]), the
// linker's __executable_start for the image's first byte, and Linux's numbers and behaviour of
// poll, EAGAIN and st_mode. The build refuses other systems than Linux and Windows.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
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

// Whether a call on `fd` that failed with `error` was only turned away for now, to be made again
// once `fd` is ready. That holds for a descriptor left non-blocking by whoever shares it, whose
// flags are theirs and stay as they are. A blocking descriptor that answers EAGAIN (some FUSE
// and network file systems do) refuses the call: waiting for it could only spin.
bool TurnedAway(int fd, int error) noexcept {
  // EAGAIN and EWOULDBLOCK are one number on Linux, not on every system.
  if (error != EAGAIN && error != EWOULDBLOCK) return false;  // NOLINT(misc-redundant-expression)
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// Sleeps a moment: a wait where poll cannot tell when to go on.
void Nap() noexcept {
  constexpr timespec kNap{0, 10'000'000};
  // A signal may end it early, which only brings the next try forward.
  static_cast<void>(nanosleep(&kNap, nullptr));
}

// Waits until `fd`, which has just turned a call away, is ready for `events`; the call after
// this one tells what became of it. A poll the system refuses (RLIMIT_NOFILE 0 makes every poll
// EINVAL; ENOMEM) cannot tell when to go on, and a descriptor that poll finds ready may turn the
// call away all the same: from the second try of a call on (`again`), a nap goes first, so that
// no retry spins.
void WaitUntilReady(int fd, short events, bool again) noexcept {
  if (again) Nap();
  pollfd ready{fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Makes a read call until it gives bytes, the end, or a refusal: a call interrupted by a signal
// is made again, one turned away is made again once the descriptor is ready, a broken pipe is the
// end of input.
template <typename ReadCall>
ReadResult ReadWaiting(int fd, ReadCall call) noexcept {
  for (bool again = false;; again = true) {
    ssize_t count = 0;
    do {
      count = call();
    } while (count < 0 && errno == EINTR);
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    const int error = errno;
    if (error == EPIPE) return {0, 0};
    if (!TurnedAway(fd, error)) return {0, error};
    WaitUntilReady(fd, POLLIN, again);
  }
}

// A socket of records (SOCK_SEQPACKET, SOCK_DGRAM) drops what a read leaves of a record, line
// ends with it: its records are read whole, then handed out in the reader's blocks. Any other
// stream is read as asked, so that what this program leaves is there for the next one.
class RecordReader {
 public:
  // Learns whether `fd`, a socket, delivers records; what it held of another descriptor's goes.
  void Learn(int fd, bool socket) noexcept {
    int type = 0;
    socklen_t size = sizeof type;
    records_ = socket && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
               (type == SOCK_SEQPACKET || type == SOCK_DGRAM);
    Release();
  }
  bool Delivers() const noexcept { return records_; }

  ReadResult Read(int fd, char* buffer, std::size_t capacity) noexcept {
    if (served_ == size_) {
      const ReadResult next = Next(fd, buffer, capacity);
      if (record_ == nullptr) return next;
    }
    const std::size_t count = std::min(size_ - served_, capacity);
    std::copy_n(record_ + served_, count, buffer);
    served_ += count;
    return {count, 0};
  }

 private:
  // Reads the next record: straight into `buffer` where it fits (record_ stays null), otherwise
  // into memory of its size, which is let go when the next record is read.
  ReadResult Next(int fd, char* buffer, std::size_t capacity) noexcept {
    Release();
    const ReadResult peeked =
        ReadWaiting(fd, [&] { return recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC); });
    if (peeked.error != 0) return peeked;
    if (peeked.count <= capacity) {
      return ReadWaiting(fd, [&] { return recv(fd, buffer, capacity, 0); });
    }
    record_ = static_cast<char*>(std::malloc(peeked.count));
    if (record_ == nullptr) return {0, ENOMEM};
    const ReadResult read = ReadWaiting(fd, [&] { return recv(fd, record_, peeked.count, 0); });
    size_ = read.count;
    if (read.error != 0 || read.count == 0) Release();
    return read;
  }

  void Release() noexcept {
    std::free(record_);
    record_ = nullptr;
    size_ = served_ = 0;
  }

  bool records_ = false;
  char* record_ = nullptr;
  std::size_t size_ = 0;
  std::size_t served_ = 0;
};

RecordReader record_readers[3];

// How the file that `path` names compares with the running executable, by device and inode.
enum class Sameness : unsigned char { Same, Other, Unknown };
Sameness CompareWithRunning(const char* path) noexcept {
  struct stat file = {};
  struct stat running = {};
  if (stat(path, &file) != 0 || stat("/proc/self/exe", &running) != 0) return Sameness::Unknown;
  return file.st_dev == running.st_dev && file.st_ino == running.st_ino ? Sameness::Same
                                                                        : Sameness::Other;
}

}  // namespace

void StartConsoleRun() noexcept {
  // A reader that has gone away (EPIPE) and a file-size limit (EFBIG) make refused writes to
  // report, not a silent death. Both calls fail only for an invalid signal.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

Device Identify(Stream stream) noexcept {
  struct stat status = {};
  if (fstat(Descriptor(stream), &status) != 0) return Device::Unavailable;
  // An eventfd or an epoll descriptor has no file type at all.
  if ((status.st_mode & S_IFMT) == 0) return Device::Unavailable;
  record_readers[static_cast<int>(stream)].Learn(Descriptor(stream), S_ISSOCK(status.st_mode));
  return S_ISCHR(status.st_mode) ? Device::Console : Device::Buffered;
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  const int fd = Descriptor(stream);
  if (RecordReader& records = record_readers[static_cast<int>(stream)]; records.Delivers()) {
    return records.Read(fd, buffer, capacity);
  }
  return ReadWaiting(fd, [&] { return read(fd, buffer, capacity); });
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  const int fd = Descriptor(stream);
  std::size_t done = 0;
  bool again = false;
  while (done < size) {
    const ssize_t count = write(fd, bytes + done, size - done);
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (!TurnedAway(fd, error)) return {done, error};
      WaitUntilReady(fd, POLLOUT, again);
      again = true;
      continue;
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
    again = false;
  }
  return {done, 0};
}

int Close(Stream stream) noexcept {
  // Linux closes the descriptor even when close fails, EINTR included: never close it again.
  return close(Descriptor(stream)) == 0 ? 0 : errno;
}

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

// No errno means what the table says for its number: every one reads "I/O error N".
bool MeansWhatTheRuntimeMeans(int /*number*/) noexcept { return false; }

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  // The path that the program was started by, an address given as a number; the dynamic loader,
  // when it was started with the program as its argument, puts the program's path here.
  const auto* const executed =
      reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  char path[4096];
  std::string_view full;
  if (const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1); length > 0) {
    path[length] = '\0';
    full = {path, static_cast<std::size_t>(length)};
    constexpr std::string_view kDeleted = " (deleted)";
    if (executed != nullptr && CompareWithRunning(executed) == Sameness::Other) {
      // The running executable is the loader: the program is the file that was executed.
      full = executed;
    } else if (full.ends_with(kDeleted) && CompareWithRunning(path) != Sameness::Same) {
      // The kernel marks an executable removed or replaced since it started. A file of that
      // very name may exist; only when it is the running executable is the mark its name's.
      full.remove_suffix(kDeleted.size());
    }
  } else if (executed != nullptr) {
    full = executed;  // without /proc
  } else if (program_invocation_name != nullptr) {
    full = program_invocation_name;
  }
  if (const std::size_t slash = full.rfind('/'); slash != std::string_view::npos) {
    full.remove_prefix(slash + 1);
  }
  const std::size_t count = std::min(full.size(), capacity);
  std::copy_n(full.begin(), count, name);
  return count;
}

std::uint32_t CodeOffset(const void* code) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(&__executable_start));
}

}  // namespace OBJECTS2D_OS_PLATFORM
