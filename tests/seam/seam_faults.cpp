// Linked into a test build of the program, on Linux and on Windows alike, between the runtime and
// the platform's file (built into os::platform, see os.h): makes chosen calls at the seam fail
// and forwards every other call to the platform.
//
// OBJECTS2D_SEAM_FAULTS: comma-separated CALL:N:RESULT, e.g. "identify-output:1:console,
// write-output:4:28". CALL is identify-, read- or write- followed by input, output or error,
// close-output, or allocate; N counts that call from 1, from the start of the run. RESULT is, for
//   identify: console, buffered or unavailable, what the stream is then taken to be;
//   read:     a system error number, or end (no bytes, the end of input);
//   write:    a system error number (no byte written), zero (no byte written and no number),
//             half (half the bytes written, at least one, and no number), or half+NUMBER;
//   close:    a system error number (the stream is closed all the same);
//   allocate: none (the heap has no memory).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/os.h"

namespace os::platform {
#include "runtime/os_functions.inc"
}  // namespace os::platform

namespace {

enum class Call { Identify, Read, Write, Close, Allocate };

// What a planned call does instead of reaching the platform.
enum class Effect {
  Fail,         // no bytes, or no memory; with the fault's number, if any
  Half,         // half the bytes written, then the fault's number, if any
  Console,      // the stream taken for a console
  Buffered,     // the stream taken for a file, a pipe or a socket
  Unavailable,  // the stream taken for one not open
};

struct Fault {
  Call call;
  int stream;  // an os::Stream; allocations count as the input's
  long number;
  Effect effect;
  int error;  // the system's number that the call gives, or 0
};

constexpr int kStreams = 3;

const struct {
  const char* name;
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

Fault faults[32];
int fault_count;
long made[5][kStreams];

[[noreturn]] void Refuse(const char* what, const char* text) {
  static_cast<void>(std::fprintf(stderr, "seam_faults: %s: %s\n", what, text));
  std::_Exit(125);
}

int Number(const char* text) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number <= 0) Refuse("bad number", text);
  return static_cast<int>(number);
}

Fault Parse(const char* call, const char* number, const char* result) {
  Fault fault{};
  bool known = false;
  for (const auto& named : kCalls) {
    if (std::strcmp(named.name, call) != 0) continue;
    fault.call = named.call;
    fault.stream = static_cast<int>(named.stream);
    known = true;
  }
  if (!known) Refuse("unknown call", call);
  fault.number = Number(number);
  const std::string_view effect = result;
  fault.effect = Effect::Fail;
  if (fault.call == Call::Identify) {
    if (effect == "console") {
      fault.effect = Effect::Console;
    } else if (effect == "buffered") {
      fault.effect = Effect::Buffered;
    } else if (effect == "unavailable") {
      fault.effect = Effect::Unavailable;
    } else {
      Refuse("unknown result of identify", result);
    }
  } else if (fault.call == Call::Allocate) {
    if (effect != "none") Refuse("unknown result of allocate", result);
  } else if ((fault.call == Call::Read && effect == "end") ||
             (fault.call == Call::Write && effect == "zero")) {
    fault.error = 0;  // no bytes, and no number for them
  } else if (fault.call == Call::Write && effect.starts_with("half")) {
    fault.effect = Effect::Half;
    if (effect.size() > 4) {
      if (effect[4] != '+') Refuse("unknown result of write", result);
      fault.error = Number(result + 5);
    }
  } else {
    fault.error = Number(result);
  }
  return fault;
}

void ParseFaults(const char* text) {
  char copy[1024];
  if (std::strlen(text) >= sizeof copy) Refuse("fault list too long", text);
  std::memcpy(copy, text, std::strlen(text) + 1);
  for (char* entry = copy; entry != nullptr && *entry != '\0';) {
    char* const next = std::strchr(entry, ',');
    if (next != nullptr) *next = '\0';
    char* const number = std::strchr(entry, ':');
    char* const result = number != nullptr ? std::strchr(number + 1, ':') : nullptr;
    if (result == nullptr || fault_count == static_cast<int>(sizeof faults / sizeof *faults)) {
      Refuse("bad fault list", text);
    }
    *number = '\0';
    *result = '\0';
    faults[fault_count++] = Parse(entry, number + 1, result + 1);
    entry = next != nullptr ? next + 1 : nullptr;
  }
}

// Counts the call and returns the fault planned for it, or nullptr to let it through.
const Fault* Planned(Call call, os::Stream stream) {
  const int index = static_cast<int>(stream);
  const long count = ++made[static_cast<int>(call)][index];
  for (int i = 0; i < fault_count; ++i) {
    const Fault& fault = faults[i];
    if (fault.call == call && fault.stream == index && fault.number == count) return &fault;
  }
  return nullptr;
}

}  // namespace

namespace os {

void StartConsoleRun() noexcept {
  if (const char* list = std::getenv("OBJECTS2D_SEAM_FAULTS")) ParseFaults(list);
  platform::StartConsoleRun();
}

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

bool MeansWhatTheRuntimeMeans(int number) noexcept {
  return platform::MeansWhatTheRuntimeMeans(number);
}

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  return platform::ModuleName(name, capacity);
}

std::uint32_t CodeOffset(const void* code) noexcept { return platform::CodeOffset(code); }

void* Allocate(std::size_t size) noexcept {
  if (Planned(Call::Allocate, Stream::Input) != nullptr) return nullptr;
  return platform::Allocate(size);
}

}  // namespace os
