#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "runtime/os.h"

// A scripted operating system for the runtime's tests: each stream serves reads from a list
// and records every write.
namespace fake_os {

struct Read {
  std::string bytes;  // served up to the reader's capacity, the rest on the next read
  int error = 0;      // a refused read, when not 0
};

// The error a read returns where a real one would wait for more input, so that a test sees
// a waiting pause as an EInOutError carrying this number.
inline constexpr int kWouldWait = -1000;

struct StreamState {
  os::Device device = os::Device::Buffered;
  bool stays_open = false;  // when the reads run out: wait (true) or end of input (false)
  std::deque<Read> reads;
  std::size_t refused_write = 0;  // the write call that stops short, counted from 1; 0 for none
  std::size_t write_taken = 0;    // the bytes it takes before it stops
  int write_error = 0;            // its number; 0 for a write that stops without one
  int close_error = 0;            // what Close returns

  int identify_calls = 0;
  int close_calls = 0;
  std::vector<std::size_t> read_capacities;
  std::vector<std::string> writes;  // the bytes each write took
};

// Puts every stream back to an empty file with nothing to read.
void Reset();
StreamState& State(os::Stream stream);
// Everything written to the stream, all writes joined.
std::string Written(os::Stream stream);

// The one system error number whose meaning is the table's (on Windows, 2 to 5 are such).
inline constexpr int kNumberMeaningTheRuntimes = 2;

inline constexpr std::uint32_t kCodeOffset = 0x00401A2B;
inline constexpr const char* kModuleName = "objects2d";

}  // namespace fake_os
