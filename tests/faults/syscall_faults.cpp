// Linked into a test build of the program with --wrap for each call below: makes chosen calls
// that the run makes to the system fail, and logs them, without touching the program's code.
//
// OBJECTS2D_FAULTS: comma-separated CALL:N:RESULT, e.g. "write1:4:ENOSPC,write2:1:EIO".
//   CALL is read0, write1, write2, fstat0, fstat1, poll0, poll1, close1 (with the descriptor),
//   malloc or getauxval of AT_EXECFN (counted from the start of main); N counts that call from 1,
//   and "N+" means that call and every later one; RESULT is an errno name, "zero" (a read or write
//   of no bytes, a getauxval that finds nothing) or "partial" (a write that takes half its bytes,
//   at least one).
// OBJECTS2D_TRACE: a file that gets one line per read, write, poll and close: "CALL SIZE
//   RESULT" (SIZE 0 for poll and close).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The linker's --wrap gives these their reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_fstat(int fd, struct stat* status);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
int __real_close(int fd);
void* __real_malloc(size_t size);
unsigned long __real_getauxval(unsigned long type);
int __real_main(int argc, char** argv);
}

namespace {

constexpr int kZero = -1;
constexpr int kPartial = -2;

struct Fault {
  char call[12];
  long number;
  bool onwards;  // every call from `number` on
  int result;    // an errno value, kZero or kPartial
};

struct Counter {
  const char* call;
  long made;
};

Fault faults[16];
int fault_count;
Counter counters[] = {{"read0", 0}, {"write1", 0}, {"write2", 0}, {"fstat0", 0}, {"fstat1", 0},
                      {"poll0", 0}, {"poll1", 0},  {"close1", 0}, {"malloc", 0}, {"getauxval", 0}};
int trace_fd = -1;
bool armed;

int ResultNamed(const char* name) {
  static const struct {
    const char* name;
    int result;
  } kResults[] = {{"zero", kZero},     {"partial", kPartial},  {"EIO", EIO},
                  {"ENOSPC", ENOSPC},  {"EPIPE", EPIPE},       {"EBADF", EBADF},
                  {"EINTR", EINTR},    {"ENOMEM", ENOMEM},     {"EACCES", EACCES},
                  {"EISDIR", EISDIR},  {"EAGAIN", EAGAIN},     {"EFBIG", EFBIG},
                  {"ENOENT", ENOENT},  {"ENETDOWN", ENETDOWN}, {"ENETUNREACH", ENETUNREACH},
                  {"EISCONN", EISCONN}};
  for (const auto& known : kResults) {
    if (std::strcmp(known.name, name) == 0) return known.result;
  }
  static_cast<void>(std::fprintf(stderr, "syscall_faults: unknown result %s\n", name));
  std::_Exit(125);
}

void ParseFaults(const char* text) {
  char copy[512];
  static_cast<void>(std::snprintf(copy, sizeof copy, "%s", text));
  char* rest = copy;
  while (char* entry = strsep(&rest, ",")) {
    char* call = strsep(&entry, ":");
    char* number = strsep(&entry, ":");
    if (call == nullptr || number == nullptr || entry == nullptr || fault_count == 16) {
      static_cast<void>(std::fprintf(stderr, "syscall_faults: bad fault list %s\n", text));
      std::_Exit(125);
    }
    Fault& fault = faults[fault_count++];
    static_cast<void>(std::snprintf(fault.call, sizeof fault.call, "%s", call));
    char* number_end = nullptr;
    fault.number = std::strtol(number, &number_end, 10);
    fault.onwards = *number_end == '+';
    fault.result = ResultNamed(entry);
  }
}

// Counts the call and returns its planned result, or 0 to let it through.
int Planned(const char* call, int fd) {
  char name[16];
  if (fd >= 0) {
    static_cast<void>(std::snprintf(name, sizeof name, "%s%d", call, fd));
  } else {
    static_cast<void>(std::snprintf(name, sizeof name, "%s", call));
  }
  long made = 0;
  for (Counter& counter : counters) {
    if (std::strcmp(counter.call, name) == 0) made = ++counter.made;
  }
  for (int i = 0; i < fault_count; ++i) {
    const Fault& fault = faults[i];
    if (std::strcmp(fault.call, name) == 0 &&
        (made == fault.number || (fault.onwards && made > fault.number))) {
      return fault.result;
    }
  }
  return 0;
}

void Trace(const char* call, int fd, size_t size, long result) {
  if (trace_fd < 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s%d %zu %ld\n", call, fd, size, result);
  static_cast<void>(__real_write(trace_fd, line, static_cast<size_t>(length)));
}

}  // namespace

extern "C" {

int __wrap_main(int argc, char** argv) {
  if (const char* list = std::getenv("OBJECTS2D_FAULTS")) ParseFaults(list);
  if (const char* path = std::getenv("OBJECTS2D_TRACE")) {
    trace_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  armed = true;
  return __real_main(argc, argv);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  ssize_t result;
  const int planned = armed ? Planned("read", fd) : 0;
  if (planned == kZero) {
    result = 0;
  } else if (planned > 0) {
    errno = planned;
    result = -1;
  } else {
    result = __real_read(fd, buffer, size);
  }
  Trace("read", fd, size, result < 0 ? -errno : result);
  return result;
}

ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
  ssize_t result;
  const int planned = armed ? Planned("write", fd) : 0;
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
  Trace("write", fd, size, result < 0 ? -errno : result);
  return result;
}

int __wrap_fstat(int fd, struct stat* status) {
  if (const int planned = armed ? Planned("fstat", fd) : 0; planned > 0) {
    errno = planned;
    return -1;
  }
  return __real_fstat(fd, status);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  int result;
  if (const int planned = armed ? Planned("poll", fds[0].fd) : 0; planned > 0) {
    errno = planned;
    result = -1;
  } else {
    result = __real_poll(fds, count, timeout);
  }
  Trace("poll", fds[0].fd, 0, result < 0 ? -errno : result);
  return result;
}

int __wrap_close(int fd) {
  int result;
  if (const int planned = armed ? Planned("close", fd) : 0; planned > 0) {
    // Linux closes the descriptor even when close fails.
    static_cast<void>(__real_close(fd));
    errno = planned;
    result = -1;
  } else {
    result = __real_close(fd);
  }
  Trace("close", fd, 0, result < 0 ? -errno : result);
  return result;
}

// Only the executable's path is counted and made to fail.
unsigned long __wrap_getauxval(unsigned long type) {
  if (armed && type == AT_EXECFN && Planned("getauxval", -1) == kZero) return 0;
  return __real_getauxval(type);
}

void* __wrap_malloc(size_t size) {
  if (armed && Planned("malloc", -1) > 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}
}
// NOLINTEND(bugprone-reserved-identifier)
