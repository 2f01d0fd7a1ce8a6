/*
 * Turns an error number or a failed allocation into an exception with finished wording, and an
 * exception into the report on standard error. CheckIO lets number 0 pass and throws for the rest;
 * the EInOutError constructor then settles the text that ReportFailure later reads back. Message
 * and report are both built in fixed-size arrays, so wording a failure takes no heap memory.
 */
#include "runtime/errors.h"

#include <algorithm>
#include <string_view>

#include "runtime/decimal.h"
#include "runtime/os.h"

namespace runtime {
namespace {

std::string_view TableMessage(int number) noexcept {
  switch (number) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return {};
  }
}

// A fixed-size text under construction; what does not fit is cut off.
class ReportText {
 public:
  // Once the array is full no terminating zero remains, so Data() has to be used together with
  // Length().
  void Append(std::string_view text) noexcept {
    const std::size_t room = sizeof text_ - length_;
    const std::size_t count = text.size() < room ? text.size() : room;
    std::copy_n(text.data(), count, text_ + length_);
    length_ += count;
  }
  void AppendHex8(std::uint32_t value) noexcept {
    char digits[8];
    // Fills from the last digit backwards, four bits a time, which keeps leading zeros: 0x1A2B
    // becomes 00001A2B.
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

Exception::Exception(const char* class_name, const void* address) noexcept
    : class_name_(class_name), address_(address) {}

void Exception::SetMessage(std::string_view first, std::string_view second) noexcept {
  // Every message of the runtime fits; the last byte stays the terminating zero.
  const std::size_t first_size = std::min(first.size(), sizeof message_ - 1);
  // The second text gets what the first leaves of 23 characters: "I/O error " takes 10, so 13
  // remain for a number of at most 11.
  const std::size_t second_size = std::min(second.size(), sizeof message_ - 1 - first_size);
  std::copy_n(first.data(), first_size, message_);
  std::copy_n(second.data(), second_size, message_ + first_size);
}

EInOutError::EInOutError(IoError error, const void* address) noexcept
    : Exception("EInOutError", address), error_(error) {
  // A system number may coincide with a table number yet mean something else, so it needs the
  // platform's consent; the runtime's own 101 reads "Disk full", while 104 has no entry and reads
  // "I/O error 104".
  const bool table_applies =
      error.origin == IoError::Origin::Runtime || os::HasTableMeaning(error.number);
  if (const std::string_view text = TableMessage(error.number); table_applies && !text.empty()) {
    SetMessage(text, {});
    return;
  }
  char digits[kMaxDecimalDigits];
  const std::size_t length = FormatDecimal(error.number, digits);
  SetMessage("I/O error ", {digits, length});
}

EOutOfMemory::EOutOfMemory(const void* address) noexcept : Exception("EOutOfMemory", address) {
  SetMessage("Out of memory", {});
}

void CheckIO(IoError error, const void* statement) {
  if (error.number != 0) throw EInOutError(error, statement);
}

void ReportFailure(const Exception& failure) noexcept {
  char module[256];
  const std::size_t module_length = os::ModuleName(module, sizeof module);
  const std::string_view message = failure.Message();

  ReportText report;
  report.Append("Exception ");
  report.Append(failure.ClassName());
  report.Append(" in module ");
  // Passed with its length, since ModuleName need not end the name with a zero.
  report.Append({module, module_length});
  report.Append(" at ");
  report.AppendHex8(os::CodeOffset(failure.Address()));
  report.Append(".\r\n");
  report.Append(message);
  if (!message.empty() && message.back() != '.') report.Append(".");
  report.Append("\r\n");

  static_cast<void>(os::Write(os::Stream::Error, report.Data(), report.Length()));
  static_cast<void>(os::Write(os::Stream::Error, "\r\n", 2));
}

}  // namespace runtime
