// The seam on Linux with glibc. What it relies on beyond POSIX: /proc/self/exe and getauxval
// (AT_EXECFN, AT_BASE, AT_PHDR) for the executable's name, glibc's program_invocation_name
// (argv[0]), the linker's __executable_start for the image's first byte, and Linux's numbers and
// behaviour of poll (POLLRDHUP), EAGAIN and st_mode. The build refuses other systems than Linux
// and Windows.
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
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
bool NotReadyYet(int fd, int error) noexcept {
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
    if (!NotReadyYet(fd, error)) return {0, error};
    WaitUntilReady(fd, POLLIN, again);
  }
}

// Goes on with a write of `size` bytes whose last call answered `count`, until every byte is
// written, the system takes no more bytes without a reason, or a refusal: a call interrupted by
// a signal is made again, one turned away is made again once the descriptor is ready. Not
// inlined, so that Write's common case keeps none of its registers.
[[gnu::noinline]] WriteResult WriteOn(int fd, const char* bytes, std::size_t size,
                                      ssize_t count) noexcept {
  std::size_t done = 0;
  for (bool again = false;; count = write(fd, bytes + done, size - done)) {
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (!NotReadyYet(fd, error)) return {done, error};
      WaitUntilReady(fd, POLLOUT, again);
      again = true;
      continue;
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
    again = false;
    if (done == size) break;
  }
  return {done, 0};
}

// Whether the reading side of the socket `fd` is shut down, by its peer or by a shutdown of its
// own; where poll cannot tell, it is taken to be, so that a read that cannot be told from the end
// never waits for ever.
bool ReadingShut(int fd) noexcept {
  pollfd shut{fd, POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = poll(&shut, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0 && (ready < 0 || (shut.revents & (POLLRDHUP | POLLHUP)) != 0);
}

// A socket of records (any type but SOCK_STREAM: datagrams, sequenced packets, raw and reliably
// delivered messages) drops what a read leaves of a record, line ends with it: its records are
// read whole, then handed out in the reader's blocks. Any other stream is read as asked, so that
// what this program leaves is there for the next one.
class RecordReader {
 public:
  // Tells whether `fd`, a socket, delivers records; what it held of another descriptor's goes.
  void Identify(int fd, bool socket) noexcept {
    int type = 0;
    socklen_t size = sizeof type;
    records_ =
        socket && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type != SOCK_STREAM;
    Release();
  }
  bool ReadsWholeRecords() const noexcept { return records_; }

  ReadResult Read(int fd, char* buffer, std::size_t capacity) noexcept {
    if (record_ == nullptr) {
      const ReadResult next = Next(fd, buffer, capacity);
      if (record_ == nullptr) return next;
    }
    const std::size_t count = std::min(size_ - served_, capacity);
    std::copy_n(record_ + served_, count, buffer);
    served_ += count;
    if (served_ == size_) Release();
    return {count, 0};
  }

 private:
  // Reads the next record that holds bytes: straight into `buffer` where it fits (record_ stays
  // null), otherwise into memory of its size (record_), which goes back once it is handed out.
  // A record of no bytes holds no line: it is taken and the read waits on, after a nap from the
  // second in a row, as a read turned away does. Only the end gives no bytes; from a socket whose
  // reading side is shut a record of no bytes cannot be told from it.
  ReadResult Next(int fd, char* buffer, std::size_t capacity) noexcept {
    for (bool again = false;; again = true) {
      const ReadResult peeked =
          ReadWaiting(fd, [&] { return recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC); });
      if (peeked.error != 0 || (peeked.count == 0 && ReadingShut(fd))) return peeked;
      if (peeked.count > capacity) return ReadLong(fd, peeked.count);
      const ReadResult read = ReadWaiting(fd, [&] { return recv(fd, buffer, capacity, 0); });
      if (read.error != 0 || read.count > 0) return read;
      if (again) Nap();
    }
  }

  ReadResult ReadLong(int fd, std::size_t size) noexcept {
    record_ = static_cast<char*>(std::malloc(size));
    if (record_ == nullptr) return {0, ENOMEM};
    const ReadResult read = ReadWaiting(fd, [&] { return recv(fd, record_, size, 0); });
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

// Whether the running executable is the dynamic loader, started with the program as its argument:
// the system loaded no interpreter (AT_BASE is 0) for a program that names one. A script whose
// first line names the program runs the program itself, loaded as usual.
bool RunningTheLoader() noexcept {
  if (getauxval(AT_BASE) != 0) return false;
  // The program's headers, an address given as a number.
  const auto* const headers =
      reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));  // NOLINT(performance-no-int-to-ptr)
  const std::span<const ElfW(Phdr)> program{headers, headers == nullptr ? 0 : getauxval(AT_PHNUM)};
  return std::any_of(program.begin(), program.end(),
                     [](const ElfW(Phdr) & header) { return header.p_type == PT_INTERP; });
}

// string_view's own starts_with and ends_with take a part with substr, whose check of the
// position would throw; clang calls them out of line, which links the C++ library's exceptions
// into a program built without them. These compare the bytes alone.
bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

bool EndsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), text.rbegin());
}

// Whether `path` is the name of a descriptor (/dev/fd/N, /proc/self/fd/N), not of a file.
bool NamesADescriptor(std::string_view path) noexcept {
  constexpr std::array<std::string_view, 2> kDirectories{"/dev/fd/", "/proc/self/fd/"};
  return std::any_of(kDirectories.begin(), kDirectories.end(), [path](std::string_view directory) {
    return StartsWith(path, directory) && path.size() > directory.size() &&
           path.find_first_not_of("0123456789", directory.size()) == std::string_view::npos;
  });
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
  record_readers[static_cast<int>(stream)].Identify(Descriptor(stream), S_ISSOCK(status.st_mode));
  return S_ISCHR(status.st_mode) ? Device::Console : Device::Buffered;
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  const int fd = Descriptor(stream);
  if (RecordReader& records = record_readers[static_cast<int>(stream)];
      records.ReadsWholeRecords()) {
    return records.Read(fd, buffer, capacity);
  }
  return ReadWaiting(fd, [&] { return read(fd, buffer, capacity); });
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  if (size == 0) return {0, 0};
  const int fd = Descriptor(stream);
  const ssize_t count = write(fd, bytes, size);
  // Most writes take every byte at once; the others go on from what the first did.
  if (count == static_cast<ssize_t>(size)) return {size, 0};
  return WriteOn(fd, bytes, size, count);
}

int Close(Stream stream) noexcept {
  // Linux closes the descriptor even when close fails, EINTR included: never close it again.
  return close(Descriptor(stream)) == 0 ? 0 : errno;
}

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

// No errno means what the table says for its number: every one reads "I/O error N".
bool HasTheTablesMeaning(int /*number*/) noexcept { return false; }

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  // The path that the program was started by, an address given as a number; the dynamic loader,
  // started with the program as its argument, puts the program's path here. A program started
  // from a descriptor (fexecve) has only the descriptor's path, whose last part is a number.
  const auto* executed =
      reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (executed != nullptr && NamesADescriptor(executed)) executed = nullptr;
  char path[4096];
  std::string_view full;
  if (const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1); length > 0) {
    path[length] = '\0';
    full = {path, static_cast<std::size_t>(length)};
    constexpr std::string_view kDeleted = " (deleted)";
    if (executed != nullptr && RunningTheLoader()) {
      // The running executable is the loader: the program is the file that was executed.
      full = executed;
    } else if (EndsWith(full, kDeleted) && CompareWithRunning(path) != Sameness::Same) {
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
