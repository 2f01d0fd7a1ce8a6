// Linked into a test build of the program, on Linux and on Windows alike, between the runtime and
// the platform's file (built into os::platform, see os.h): makes chosen calls at the seam fail
// and forwards every other call to the platform.
//
// OBJECTS2D_SEAM_FAULTS: a plan of tests/common/fault_plan.h, CALL:N:RESULT or CALL:N+:RESULT
// (that call and every later one), comma-separated, e.g.
// "identify-output:1:console,write-output:4:28". CALL is identify-, read- or write- followed by
// input, output or error, close-output, or allocate; N counts that call from 1, from the
// process's first. RESULT is, for
//   identify: console, buffered or unavailable, what the stream is then taken to be;
//   read:     a system error number, or end (no bytes, the end of input);
//   write:    a system error number (no byte written), zero (no byte written and no number),
//             half (half the bytes written, at least one, and no number), or half+NUMBER;
//   close:    a system error number (the stream is closed all the same);
//   allocate: none (the heap has no memory).
// The plan is read at the layer's first call.
//
// The heap that runs out for the program's objects is this layer's allocate: it counts the
// program's own allocations, the same on every platform and build. Memory that the C and C++
// runtimes take for themselves is below the seam: on Linux the --wrap layer's malloc
// (tests/faults/syscall_faults.cpp).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fault_plan.h"
#include "runtime/os.h"

namespace os::platform {
#include "runtime/os_functions.inc"
}  // namespace os::platform

namespace {

enum class Call : unsigned char { Identify, Read, Write, Close, Allocate };
constexpr int kCallKinds = 5;
constexpr int kStreams = 3;

// What a planned call does instead of reaching the platform.
enum class Effect : unsigned char {
  Fail,         // no bytes, or no memory; with the fault's number, if any
  Half,         // half the bytes written, then the fault's number, if any
  Console,      // the stream taken for a console
  Buffered,     // the stream taken for a file, a pipe or a socket
  Unavailable,  // the stream taken for one not open
};

struct Fault {
  Call call;
  int stream;  // an os::Stream; allocations count as the input's
  fault_plan::When when;
  Effect effect;
  int error;  // the system's number that the call gives, or 0
};

const struct {
  std::string_view name;
  Call call;
  os::Stream stream;
} kCalls[] = {
    {"identify-input", Call::Identify, os::Stream::Input},
    {"identify-output", Call::Identify, os::Stream::Output},
    {"identify-error", Call::Identify, os::Stream::Error},
    {"read-input", Call::Read, os::Stream::Input},
    {"read-output", Call::Read, os::Stream::Output},
    {"read-error", Call::Read, os::Stream::Error},
    {"write-input", Call::Write, os::Stream::Input},
    {"write-output", Call::Write, os::Stream::Output},
    {"write-error", Call::Write, os::Stream::Error},
    {"close-output", Call::Close, os::Stream::Output},
    {"allocate", Call::Allocate, os::Stream::Input},
};

struct Plan {
  bool read;
  Fault faults[32];
  int count;
  long made[kCallKinds][kStreams];
};
Plan plan;

// Reads RESULT into `fault`; returns what is wrong with it, or nullptr.
const char* TakeResult(std::string_view result, Fault& fault) {
  fault.effect = Effect::Fail;
  switch (fault.call) {
    case Call::Identify:
      if (result == "console") {
        fault.effect = Effect::Console;
      } else if (result == "buffered") {
        fault.effect = Effect::Buffered;
      } else if (result == "unavailable") {
        fault.effect = Effect::Unavailable;
      } else {
        return "unknown result of identify";
      }
      return nullptr;
    case Call::Allocate:
      return result == "none" ? nullptr : "unknown result of allocate";
    case Call::Read:
      if (result == "end") return nullptr;  // no bytes, and no number for them
      break;
    case Call::Write:
      if (result == "zero") return nullptr;
      if (result.starts_with("half")) {
        fault.effect = Effect::Half;
        if (result == "half") return nullptr;
        if (!result.starts_with("half+")) return "unknown result of write";
        result.remove_prefix(5);
      }
      break;
    case Call::Close:
      break;
  }
  fault.error = static_cast<int>(fault_plan::PositiveNumber(result));
  return fault.error != 0 ? nullptr : "not a system error number";
}

const char* Take(const fault_plan::Entry& entry) {
  if (plan.count == static_cast<int>(sizeof plan.faults / sizeof *plan.faults)) {
    return "too many faults";
  }
  Fault& fault = plan.faults[plan.count];
  bool known = false;
  for (const auto& named : kCalls) {
    if (named.name != entry.call) continue;
    fault = {named.call, static_cast<int>(named.stream), entry.when, Effect::Fail, 0};
    known = true;
  }
  if (!known) return "unknown call";
  if (const char* refused = TakeResult(entry.result, fault)) return refused;
  ++plan.count;
  return nullptr;
}

void ReadPlan() {
  plan.read = true;
  const char* const text = std::getenv("OBJECTS2D_SEAM_FAULTS");
  if (text == nullptr) return;
  const fault_plan::Error error = fault_plan::Parse(text, Take);
  if (error.what == nullptr) return;
  static_cast<void>(std::fprintf(stderr, "seam_faults: %s: %.*s\n", error.what,
                                 static_cast<int>(error.where.size()), error.where.data()));
  std::_Exit(125);
}

// Counts the call and returns the fault planned for it, or nullptr to let it through.
const Fault* Planned(Call call, os::Stream stream) {
  if (!plan.read) ReadPlan();
  const int index = static_cast<int>(stream);
  const long count = ++plan.made[static_cast<int>(call)][index];
  for (int i = 0; i < plan.count; ++i) {
    const Fault& fault = plan.faults[i];
    if (fault.call == call && fault.stream == index && fault.when.Hits(count)) return &fault;
  }
  return nullptr;
}

}  // namespace

namespace os {

void StartConsoleRun() noexcept { platform::StartConsoleRun(); }

Device Identify(Stream stream) noexcept {
  if (const Fault* fault = Planned(Call::Identify, stream)) {
    switch (fault->effect) {
      case Effect::Console:
        return Device::Console;
      case Effect::Buffered:
        return Device::Buffered;
      default:
        return Device::Unavailable;
    }
  }
  return platform::Identify(stream);
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  if (const Fault* fault = Planned(Call::Read, stream)) return {0, fault->error};
  return platform::Read(stream, buffer, capacity);
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  const Fault* const fault = Planned(Call::Write, stream);
  if (fault == nullptr) return platform::Write(stream, bytes, size);
  if (fault->effect != Effect::Half) return {0, fault->error};
  const WriteResult written = platform::Write(stream, bytes, size > 1 ? size / 2 : size);
  return {written.count, written.error != 0 ? written.error : fault->error};
}

int Close(Stream stream) noexcept {
  const int closed = platform::Close(stream);
  if (const Fault* fault = Planned(Call::Close, stream)) return fault->error;
  return closed;
}

bool HasTheTablesMeaning(int number) noexcept { return platform::HasTheTablesMeaning(number); }

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  return platform::ModuleName(name, capacity);
}

std::uint32_t CodeOffset(const void* code) noexcept { return platform::CodeOffset(code); }

void* Allocate(std::size_t size) noexcept {
  if (Planned(Call::Allocate, Stream::Input) != nullptr) return nullptr;
  return platform::Allocate(size);
}

}  // namespace os
