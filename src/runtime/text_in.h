#pragma once

#include <cstddef>

#include "runtime/io_error.h"
#include "runtime/os.h"
#include "runtime/statement.h"

namespace runtime {

// A line reader on an input stream, opened at its first use. It reads blocks of up to
// kBufferSize bytes; what a block holds beyond the current line serves the lines after it.
// The end of input (no more data, a broken pipe, or a Ctrl-Z, which stays unread) is lasting.
class TextIn {
 public:
  static constexpr std::size_t kBufferSize = 128;

  constexpr explicit TextIn(os::Stream stream) noexcept : stream_(stream) {}

  // Reads one line and discards it, as one statement: raises EInOutError if the read failed.
  // A line ends at LF, CR LF, CR then the end of input, or the end of input; a CR followed by
  // anything else is part of the line.
  OBJECTS2D_STATEMENT_END void SkipLine();

 private:
  // Tests start the program's standard streams afresh through it, with the copy below; the
  // program never does.
  friend class StandardStreamsForTesting;
  TextIn(const TextIn&) noexcept = default;
  TextIn& operator=(const TextIn&) noexcept = default;

  static constexpr int kNoByte = -1;

  void SkipToLineEnd() noexcept;
  // The next byte without consuming it, or kNoByte at the end of input or after a failure.
  int Peek() noexcept;

  os::Stream stream_;
  bool opened_ = false;
  bool at_end_ = false;
  IoError error_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  char buffer_[kBufferSize]{};
};

// The program's standard input.
TextIn& Input() noexcept;

// Waits for Enter: reads one line of standard input and discards it, as one statement.
OBJECTS2D_STATEMENT_HELPER void WaitForEnter() { Input().SkipLine(); }

}  // namespace runtime
