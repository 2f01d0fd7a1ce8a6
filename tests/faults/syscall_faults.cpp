// Linked into a test build of the program with --wrap for each call below: makes chosen calls
// that the run makes to the system fail, and logs them, without touching the program's code.
//
// OBJECTS2D_FAULTS: comma-separated CALL:N:RESULT, e.g. "write1:4:ENOSPC,write2:1:EIO".
//   CALL is read0, write1, write2, fstat0, fstat1 (with the descriptor) or malloc (counted
//   from the start of main); N counts that call from 1; RESULT is an errno name, "zero" (a
//   read or write of no bytes) or "partial" (a write that takes half its bytes, at least one).
// OBJECTS2D_TRACE: a file that gets one line per call: "CALL SIZE RESULT".
#include <errno.h>
#include <fcntl.h>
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
void* __real_malloc(size_t size);
int __real_main(int argc, char** argv);
}

namespace {

constexpr int kZero = -1;
constexpr int kPartial = -2;

struct Fault {
  char call[8];
  long number;
  int result;  // an errno value, kZero or kPartial
};

struct Counter {
  const char* call;
  long made;
};

Fault faults[16];
int fault_count;
Counter counters[] = {{"read0", 0},  {"write1", 0}, {"write2", 0},
                      {"fstat0", 0}, {"fstat1", 0}, {"malloc", 0}};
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
    fault.number = std::strtol(number, nullptr, 10);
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
    if (std::strcmp(faults[i].call, name) == 0 && faults[i].number == made) return faults[i].result;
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

void* __wrap_malloc(size_t size) {
  if (armed && Planned("malloc", -1) > 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}
}
// NOLINTEND(bugprone-reserved-identifier)
