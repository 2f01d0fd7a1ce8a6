/*
 * Builds the whole failure report in a fixed buffer on the stack and sends it to standard error,
 * so that it needs no heap. ReportFailure appends the parts in order through ReportText, which
 * cuts off whatever passes its 512 bytes. The results of the writes are dropped.
 */
#include "runtime/report.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "runtime/os.h"

namespace runtime {
namespace {

// A fixed-size text under construction; what does not fit is cut off.
class ReportText {
 public:
  void Append(std::string_view text) noexcept {
    // With 500 bytes used, a text of 20 gives its first 12; every later Append then copies
    // nothing.
    const std::size_t room = sizeof text_ - length_;
    const std::size_t count = text.size() < room ? text.size() : room;
    std::copy_n(text.begin(), count, text_ + length_);
    length_ += count;
  }
  void AppendHex8(std::uint32_t value) noexcept {
    char digits[8];
    // Filled from the last digit back, so leading zeros stay: 0x1A2B becomes 00001A2B.
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 0xF];
    Append({digits, sizeof digits});
  }
  char* Data() noexcept { return text_; }
  std::size_t Length() const noexcept { return length_; }

 private:
  char text_[512]{};
  std::size_t length_ = 0;
};

}  // namespace

void ReportFailure(const Exception& failure) noexcept {
  char module[256];
  const std::size_t module_length = os::ModuleName(module, sizeof module);
  const std::string_view message = failure.Message();

  ReportText report;
  report.Append("Exception ");
  report.Append(failure.ClassName());
  report.Append(" in module ");
  // ModuleName ends the name with no null, so its length goes along; a length of 0 leaves the name
  // empty.
  report.Append({module, module_length});
  report.Append(" at ");
  report.AppendHex8(os::CodeOffset(failure.Address()));
  report.Append(".\r\n");
  report.Append(message);
  if (!message.empty() && message.back() != '.') report.Append(".");
  report.Append("\r\n");

  static_cast<void>(os::Write(os::Stream::Error, report.Data(), report.Length()));
  // A write of its own, so the closing line end is still attempted when the report was cut off.
  static_cast<void>(os::Write(os::Stream::Error, "\r\n", 2));
}

}  // namespace runtime
