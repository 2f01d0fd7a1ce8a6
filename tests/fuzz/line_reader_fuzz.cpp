// Fuzzes the line reader against a model of the pause rules. The input is
//   byte 0: how the data is cut into reads: 0 in blocks of 128 (as from a file), 1 to 127 in
//           reads of that many bytes, 128 to 255 in reads of sizes that vary from 1 to 128;
//   byte 1: what follows the data: 0 nothing yet (the next read would wait), 1 the end of input
//           (a broken pipe gives the same), 2 to 255 a refused read with that error number;
//   the rest: the data.
// For every prefix of the data the reader and the model must agree on how many pauses end
// before one waits; that fixes where each pause ends, and so the bytes it consumes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../unit/fake_os.h"
#include "raised.h"
#include "runtime/exceptions.h"
#include "runtime/text_in.h"

namespace {

// The rules, applied to the whole of the data at once, with no blocks and no buffer: a pause
// ends at LF, CR LF, CR then the end of input, or the end of input; a CR followed by any
// other byte belongs to the line; Ctrl-Z is an end of input that lasts.
struct Expected {
  std::size_t pauses_ended;  // before one waits for more data
  bool input_ended;          // a Ctrl-Z was met: every pause from then on ends at once
};

Expected PausesOver(std::string_view data) {
  Expected expected{0, false};
  for (std::size_t at = 0; at < data.size(); ++at) {
    switch (data[at]) {
      case '\x1a':
        expected.input_ended = true;
        return expected;
      case '\n':
        ++expected.pauses_ended;
        break;
      case '\r':
        if (at + 1 == data.size()) return expected;  // the byte after the CR decides
        if (data[at + 1] == '\n') {
          ++expected.pauses_ended;
          ++at;
        }
        break;
      default:
        break;
    }
  }
  return expected;
}

std::vector<std::size_t> ReadSizes(std::uint8_t pattern, std::size_t total) {
  std::vector<std::size_t> sizes;
  std::uint32_t state = pattern;
  for (std::size_t done = 0; done < total;) {
    std::size_t size = 128;
    if (pattern >= 1 && pattern <= 127) size = pattern;
    if (pattern >= 128) {
      state = state * 1103515245U + 12345U;
      size = 1 + (state >> 16) % 128;
    }
    if (size > total - done) size = total - done;
    sizes.push_back(size);
    done += size;
  }
  return sizes;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

// Feeds `data` to a fresh reader and makes pauses until one does not end.
void CheckPrefix(std::string_view data, std::uint8_t pattern, std::uint8_t after) {
  fake_os::Reset();
  fake_os::StreamState& in = fake_os::State(os::Stream::Input);
  std::size_t offset = 0;
  for (std::size_t size : ReadSizes(pattern, data.size())) {
    in.reads.push_back({std::string(data.substr(offset, size))});
    offset += size;
  }
  const std::size_t data_reads = in.reads.size();
  in.stays_open = after == 0;
  if (after >= 2) in.reads.push_back({"", after});

  const Expected expected = PausesOver(data);
  const bool all_end = expected.input_ended || after == 1;
  const std::size_t attempts = expected.pauses_ended + 3;
  runtime::TextIn reader{os::Stream::Input};
  std::size_t ended = 0;
  int failure = 0;
  for (; ended < attempts; ++ended) {
    if (const auto raised = RaisedIoError([&] { reader.SkipLine(); })) {
      failure = raised->ErrorCode();
      break;
    }
  }
  if (all_end) {
    Check(ended == attempts);
    // The end lasts: nothing is read after it.
    Check(in.read_capacities.size() <= data_reads + 1);
  } else {
    Check(ended == expected.pauses_ended);
    Check(failure == (after == 0 ? fake_os::kWouldWait : after));
  }
  for (std::size_t capacity : in.read_capacities) Check(capacity == 128);
  Check(in.identify_calls == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  for (std::size_t prefix = 0; prefix <= data.size(); ++prefix) {
    CheckPrefix(data.substr(0, prefix), bytes[0], bytes[1]);
  }
  return 0;
}
