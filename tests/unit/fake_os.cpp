/*
 * Implements the operating system calls of the runtime on top of scripted state held in memory. A
 * test sets up a stream through State, runs the runtime, and then looks at the counters and writes
 * which the calls left in that same state. Nothing clears it between tests except Reset.
 */
#include "fake_os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace fake_os {
namespace {

// Indexed by the value of os::Stream, which therefore has to stay within 0 to 2.
StreamState streams[3];

}  // namespace

// Assigns in place, so references obtained earlier from State remain valid and see the cleared
// values.
void Reset() { std::fill(std::begin(streams), std::end(streams), StreamState{}); }

StreamState& State(os::Stream stream) { return streams[static_cast<int>(stream)]; }

std::string Written(os::Stream stream) {
  std::string all;
  for (const std::string& write : State(stream).writes) all += write;
  return all;
}

}  // namespace fake_os

namespace os {

void StartConsoleRun() noexcept {}

Device Identify(Stream stream) noexcept {
  fake_os::StreamState& state = fake_os::State(stream);
  ++state.identify_calls;
  return state.device;
}

ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept {
  fake_os::StreamState& state = fake_os::State(stream);
  state.read_capacities.push_back(capacity);
  if (state.reads.empty()) {
    return {0, state.stays_open ? fake_os::kWouldWait : 0};
  }
  fake_os::Read& next = state.reads.front();
  if (next.error != 0) {
    // The number is copied first because next refers into the deque and dies with pop_front.
    const int error = next.error;
    state.reads.pop_front();
    return {0, error};
  }
  const std::size_t count = std::min(capacity, next.bytes.size());
  std::copy_n(next.bytes.data(), count, buffer);
  next.bytes.erase(0, count);
  // A used-up entry is removed at once, since a later read of it would give 0 bytes without an
  // error, which means end of input.
  if (next.bytes.empty()) state.reads.pop_front();
  return {count, 0};
}

WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept {
  fake_os::StreamState& state = fake_os::State(stream);
  // Recorded before the check, so that the size is this call's number counted from 1 and a
  // refused_write of 0 matches no call. A refused write stays in the list, cut to the bytes it
  // took.
  state.writes.emplace_back(bytes, size);
  if (state.writes.size() == state.refused_write) {
    state.writes.back().resize(state.write_taken);
    return {state.write_taken, state.write_error};
  }
  return {size, 0};
}

int Close(Stream stream) noexcept {
  fake_os::StreamState& state = fake_os::State(stream);
  ++state.close_calls;
  return state.close_error;
}

bool HasTheTablesMeaning(int number) noexcept {
  return number == fake_os::kNumberMeaningTheRuntimes;
}

std::size_t ModuleName(char* name, std::size_t capacity) noexcept {
  const std::size_t length = std::min(capacity, std::strlen(fake_os::kModuleName));
  std::copy_n(fake_os::kModuleName, length, name);
  return length;
}

std::uint32_t CodeOffset(const void* /*code*/) noexcept { return fake_os::kCodeOffset; }

void* Allocate(std::size_t size) noexcept { return std::malloc(size); }

}  // namespace os
