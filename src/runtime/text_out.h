#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/decimal.h"
#include "runtime/exceptions.h"
#include "runtime/io_error.h"
#include "runtime/os.h"
#include "runtime/statement.h"

namespace runtime {

// A buffered text channel on an output stream, opened at its first use. An output statement is
// a group of writes ended by EndLine or Flush, which check it; on a console each statement goes
// out when it ends, elsewhere the bytes go out whenever the buffer fills and at Close.
class TextOut {
 public:
  static constexpr std::size_t kBufferSize = 128;

  constexpr explicit TextOut(os::Stream stream) noexcept : stream_(stream) {}

  void Write(std::string_view text) noexcept {
    // Put's common case, in place and without a call: the stream is open, the statement has not
    // failed, and the text leaves room in the buffer. Room strictly: a text that fills the
    // buffer takes Put, which writes a full buffer at once, so that the buffer is never left
    // full until the next write.
    if (error_.number == 0 && opened_ && text.size() < kBufferSize - used_) {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      Put(text.data(), text.size());
    }
  }
  void Write(std::int32_t value) noexcept {
    // The same in place, where the longest number leaves room.
    if (error_.number == 0 && opened_ && kMaxDecimalDigits < kBufferSize - used_) {
      used_ += FormatDecimal(value, buffer_ + used_);
    } else {
      PutDecimal(value);
    }
  }

  // End the statement, with CR LF or without a line end, and raise EInOutError if it failed.
  OBJECTS2D_STATEMENT_END void EndLine();
  OBJECTS2D_STATEMENT_END void Flush();

  // Writes what is still buffered and closes the stream, as a statement of its own.
  OBJECTS2D_STATEMENT_END void Close();

  // Writes what is still buffered while the run is already failing: its own failure cannot
  // change how the run ends, so it is dropped.
  void FlushAfterFailure() noexcept;
  // Closes the stream, if Close has not, at the end of a failing run; a failure is dropped.
  void CloseAfterFailure() noexcept;

 private:
  // Tests start the program's standard streams afresh through it, with the copy below; the
  // program never does.
  friend class StandardStreamsForTesting;
  TextOut(const TextOut&) noexcept = default;
  TextOut& operator=(const TextOut&) noexcept = default;

  void Put(const char* bytes, std::size_t size) noexcept;
  void PutDecimal(std::int32_t value) noexcept;
  void WriteBuffer() noexcept;
  // What ends every statement, made in each of EndLine, Flush and Close.
  void EndStatement(const void* statement) {
    if (console_ && used_ > 0) WriteBuffer();
    const IoError error = error_;
    error_ = {};
    CheckIO(error, statement);
  }

  os::Stream stream_;
  bool opened_ = false;
  bool console_ = false;
  IoError error_;  // the first failure of the current statement
  std::size_t used_ = 0;
  char buffer_[kBufferSize]{};
};

// The program's standard output.
TextOut& Output() noexcept;

}  // namespace runtime
