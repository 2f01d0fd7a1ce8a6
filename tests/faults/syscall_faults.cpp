// Linked into a test build with --wrap for each call below (the program, or a test that calls
// the seam itself): makes chosen calls that the process makes to the system fail, and traces
// them, without touching the program's code.
//
// OBJECTS2D_FAULTS: a plan of tests/common/fault_plan.h, CALL:N:RESULT or CALL:N+:RESULT (that
// call and every later one), comma-separated, e.g. "write1:4:ENOSPC,write2:1:EIO".
//   CALL is read, recv, write, fstat, poll or close followed by the descriptor (0, 1 or 2), malloc,
//   or getauxval (of AT_EXECFN, the only type counted); N counts that call from 1, from the
//   process's first call of it. RESULT is an errno name (the call fails with it; malloc returns
//   nullptr), "zero" (a read, recv or write of no bytes, a getauxval that finds nothing) or
//   "partial" (a write that takes half its bytes, at least one).
// OBJECTS2D_TRACE: a file that gets one line per read, recv, write, poll, close and nanosleep:
//   "CALL SIZE RESULT", SIZE 0 for poll and close and the nanoseconds asked for by nanosleep,
//   RESULT what the call returned, or -errno.
// Both are read at the layer's first call, which may come before main: nothing here takes memory
// from the heap or uses stdio.
//
// The heap: malloc here is every call of malloc that the link wraps, from the process's first:
// in a static build the C library's start-up allocations (which it cannot do without), then the
// C++ runtime's, before main, then everything after; in a dynamic build only those of the
// executable's own code. The program's objects running out of memory is the seam layer's
// allocate (tests/seam/seam_faults.cpp), which counts them alone, the same in every build.
#include "syscall_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "fault_plan.h"

// The linker's --wrap gives these their reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_recv(int fd, void* buffer, size_t size, int flags);
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_fstat(int fd, struct stat* status);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
int __real___poll_chk(pollfd* fds, nfds_t count, int timeout, size_t fds_size);
int __real_close(int fd);
int __real_nanosleep(const timespec* duration, timespec* rest);
void* __real_malloc(size_t size);
void __real_free(void* memory);
unsigned long __real_getauxval(unsigned long type);
}

namespace {

enum class Call : unsigned char { Read, Recv, Write, Fstat, Poll, Close, Malloc, Getauxval };
constexpr int kCallKinds = 8;
constexpr int kDescriptors = 3;  // the standard ones, the only ones counted

constexpr int kZero = -1;
constexpr int kPartial = -2;

struct NamedCall {
  std::string_view name;
  Call call;
  bool on_descriptor;  // the name goes on with the descriptor
  bool zero;           // takes "zero"
  bool partial;        // takes "partial"
  bool error;          // takes an errno name
};
constexpr NamedCall kCalls[] = {
    {"read", Call::Read, true, true, false, true},
    {"recv", Call::Recv, true, true, false, true},
    {"write", Call::Write, true, true, true, true},
    {"fstat", Call::Fstat, true, false, false, true},
    {"poll", Call::Poll, true, false, false, true},
    {"close", Call::Close, true, false, false, true},
    {"malloc", Call::Malloc, false, false, false, true},
    {"getauxval", Call::Getauxval, false, true, false, false},
};

struct NamedError {
  std::string_view name;
  int number;
};
constexpr NamedError kErrors[] = {{"EIO", EIO},
                                  {"ENOSPC", ENOSPC},
                                  {"EPIPE", EPIPE},
                                  {"EBADF", EBADF},
                                  {"EINTR", EINTR},
                                  {"ENOMEM", ENOMEM},
                                  {"EACCES", EACCES},
                                  {"EISDIR", EISDIR},
                                  {"EAGAIN", EAGAIN},
                                  {"EFBIG", EFBIG},
                                  {"ENOENT", ENOENT},
                                  {"ENETDOWN", ENETDOWN},
                                  {"EINVAL", EINVAL},
                                  {"EISCONN", EISCONN},
                                  {"ENETUNREACH", ENETUNREACH},
                                  {"ECONNRESET", ECONNRESET}};

struct Fault {
  Call call;
  int fd;
  fault_plan::When when;
  int result;  // an errno value, kZero or kPartial
};

enum class Reading : unsigned char { NotYet, Now, Done };

// Zero before any constructor runs: the first call may come before them.
struct Layer {
  Reading reading;
  Fault faults[16];
  int count;
  long made[kCallKinds][kDescriptors];
  bool tracing;
  int trace_fd;
  long held;  // blocks that malloc gave and free has not taken back, since the last plan
};
Layer layer;

// A line of text in a fixed buffer, written without stdio.
class Line {
 public:
  void Append(std::string_view text) {
    for (const char c : text) {
      if (length_ < sizeof text_) text_[length_++] = c;
    }
  }
  void AppendNumber(long long number) {
    if (number < 0) Append("-");
    char digits[24];
    int count = 0;
    unsigned long long rest = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                         : static_cast<unsigned long long>(number);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    while (count > 0) Append({&digits[--count], 1});
  }
  void WriteTo(int fd) const { static_cast<void>(__real_write(fd, text_, length_)); }

 private:
  char text_[128]{};
  std::size_t length_ = 0;
};

const char* TakeResult(std::string_view result, const NamedCall& named, Fault& fault) {
  if (result == "zero" && named.zero) {
    fault.result = kZero;
    return nullptr;
  }
  if (result == "partial" && named.partial) {
    fault.result = kPartial;
    return nullptr;
  }
  const auto* const known =
      std::find_if(std::begin(kErrors), std::end(kErrors),
                   [result](const NamedError& error) { return error.name == result; });
  if (!named.error || known == std::end(kErrors)) return "unknown result of the call";
  fault.result = known->number;
  return nullptr;
}

const char* Take(const fault_plan::Entry& entry) {
  if (layer.count == static_cast<int>(sizeof layer.faults / sizeof *layer.faults)) {
    return "too many faults";
  }
  for (const auto& named : kCalls) {
    std::string_view call = entry.call;
    if (!call.starts_with(named.name)) continue;
    call.remove_prefix(named.name.size());
    int fd = 0;
    if (named.on_descriptor) {
      if (call.size() != 1 || call[0] < '0' || call[0] >= '0' + kDescriptors) continue;
      fd = call[0] - '0';
    } else if (!call.empty()) {
      continue;
    }
    Fault& fault = layer.faults[layer.count];
    fault = {named.call, fd, entry.when, 0};
    if (const char* refused = TakeResult(entry.result, named, fault)) return refused;
    ++layer.count;
    return nullptr;
  }
  return "unknown call";
}

void TakePlan(const char* plan) {
  const fault_plan::Error error = fault_plan::Parse(plan, Take);
  if (error.what == nullptr) return;
  Line line;
  line.Append("syscall_faults: ");
  line.Append(error.what);
  line.Append(": ");
  line.Append(error.where);
  line.Append("\n");
  line.WriteTo(STDERR_FILENO);
  _exit(125);
}

// Opens the trace at a descriptor above the standard ones, which the run may find closed.
int OpenTrace(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  static_cast<void>(__real_close(fd));
  return moved;
}

// Whether the plan is read (at the first call, from the environment); calls made while it is
// read are neither counted nor traced.
bool PlanRead() {
  if (layer.reading == Reading::NotYet) {
    layer.reading = Reading::Now;
    if (const char* plan = std::getenv("OBJECTS2D_FAULTS")) TakePlan(plan);
    if (const char* path = std::getenv("OBJECTS2D_TRACE")) {
      layer.trace_fd = OpenTrace(path);
      layer.tracing = layer.trace_fd >= 0;
    }
    layer.reading = Reading::Done;
  }
  return layer.reading == Reading::Done;
}

// Counts the call and returns its planned result, or 0 to let it through.
int Planned(Call call, int fd) {
  if (!PlanRead() || fd < 0 || fd >= kDescriptors) return 0;
  const long made = ++layer.made[static_cast<int>(call)][fd];
  for (int i = 0; i < layer.count; ++i) {
    const Fault& fault = layer.faults[i];
    if (fault.call == call && fault.fd == fd && fault.when.Hits(made)) return fault.result;
  }
  return 0;
}

void Trace(std::string_view call, int fd, long long size, long long result) {
  if (!PlanRead() || !layer.tracing) return;
  const int error = errno;
  Line line;
  line.Append(call);
  if (fd >= 0) line.AppendNumber(fd);
  line.Append(" ");
  line.AppendNumber(size);
  line.Append(" ");
  line.AppendNumber(result);
  line.Append("\n");
  line.WriteTo(layer.trace_fd);
  errno = error;  // the traced call's, for its caller
}

long long Returned(long long result) { return result < 0 ? -errno : result; }

// A read or recv of `size` bytes on `fd`: its planned result, or what `real` (the call itself)
// returns; traced as `name`.
template <typename RealCall>
ssize_t PlannedRead(Call call, std::string_view name, int fd, size_t size, RealCall real) {
  ssize_t result;
  const int planned = Planned(call, fd);
  if (planned == kZero) {
    result = 0;
  } else if (planned > 0) {
    errno = planned;
    result = -1;
  } else {
    result = real();
  }
  Trace(name, fd, static_cast<long long>(size), Returned(result));
  return result;
}

}  // namespace

namespace syscall_faults {

void Replan(const char* plan) {
  static_cast<void>(PlanRead());
  layer.reading = Reading::Now;
  layer.count = 0;
  layer.held = 0;
  std::fill_n(&layer.made[0][0], kCallKinds * kDescriptors, 0);
  TakePlan(plan);
  layer.reading = Reading::Done;
}

void TraceTo(int fd) {
  static_cast<void>(PlanRead());
  layer.tracing = fd >= 0;
  layer.trace_fd = fd;
}

long HeapBlocksHeld() { return layer.held; }

}  // namespace syscall_faults

extern "C" {

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  return PlannedRead(Call::Read, "read", fd, size, [&] { return __real_read(fd, buffer, size); });
}

ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
  ssize_t result;
  const int planned = Planned(Call::Write, fd);
  if (planned == kZero) {
    result = 0;
  } else if (planned == kPartial) {
    result = __real_write(fd, bytes, size > 1 ? size / 2 : size);
  } else if (planned > 0) {
    errno = planned;
    result = -1;
  } else {
    result = __real_write(fd, bytes, size);
  }
  Trace("write", fd, static_cast<long long>(size), Returned(result));
  return result;
}

ssize_t __wrap_recv(int fd, void* buffer, size_t size, int flags) {
  return PlannedRead(Call::Recv, "recv", fd, size,
                     [&] { return __real_recv(fd, buffer, size, flags); });
}

int __wrap_fstat(int fd, struct stat* status) {
  if (const int planned = Planned(Call::Fstat, fd); planned > 0) {
    errno = planned;
    return -1;
  }
  return __real_fstat(fd, status);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  int result;
  if (const int planned = Planned(Call::Poll, fds[0].fd); planned > 0) {
    errno = planned;
    result = -1;
  } else {
    result = __real_poll(fds, count, timeout);
  }
  Trace("poll", fds[0].fd, 0, Returned(result));
  return result;
}

// poll as fortified code calls it where the size of fds is known (clang with glibc 2.40 on).
int __wrap___poll_chk(pollfd* fds, nfds_t count, int timeout, size_t fds_size) {
  if (count > fds_size / sizeof *fds) return __real___poll_chk(fds, count, timeout, fds_size);
  return __wrap_poll(fds, count, timeout);
}

int __wrap_close(int fd) {
  int result;
  if (const int planned = Planned(Call::Close, fd); planned > 0) {
    // Linux closes the descriptor even when close fails.
    static_cast<void>(__real_close(fd));
    errno = planned;
    result = -1;
  } else {
    result = __real_close(fd);
  }
  Trace("close", fd, 0, Returned(result));
  return result;
}

int __wrap_nanosleep(const timespec* duration, timespec* rest) {
  const int result = __real_nanosleep(duration, rest);
  Trace("nanosleep", -1, duration->tv_sec * 1'000'000'000LL + duration->tv_nsec, Returned(result));
  return result;
}

// Only the executable's path is counted and made to fail.
unsigned long __wrap_getauxval(unsigned long type) {
  if (type == AT_EXECFN && Planned(Call::Getauxval, 0) == kZero) return 0;
  return __real_getauxval(type);
}

void* __wrap_malloc(size_t size) {
  if (const int planned = Planned(Call::Malloc, 0); planned > 0) {
    errno = planned;
    return nullptr;
  }
  void* const memory = __real_malloc(size);
  if (memory != nullptr) ++layer.held;
  return memory;
}

void __wrap_free(void* memory) {
  if (memory != nullptr) --layer.held;
  __real_free(memory);
}
}
// NOLINTEND(bugprone-reserved-identifier)
