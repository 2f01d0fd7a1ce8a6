#include "runtime/text_in.h"

#include "runtime/exceptions.h"

namespace runtime {
namespace {
constexpr int kCtrlZ = 26;
}  // namespace

void TextIn::SkipLine() {
  SkipToLineEnd();
  const IoError error = error_;
  error_ = {};
  CheckIO(error, OBJECTS2D_STATEMENT_ADDRESS());
}

void TextIn::SkipToLineEnd() noexcept {
  for (int byte = Peek(); byte != kNoByte; byte = Peek()) {
    ++position_;
    if (byte == '\n') return;
    // A CR ends the line with the LF after it, or at the end of input, which ends the loop;
    // before any other byte it is part of the line.
    if (byte == '\r' && Peek() == '\n') {
      ++position_;
      return;
    }
  }
}

int TextIn::Peek() noexcept {
  if (at_end_ || error_.number != 0) return kNoByte;
  if (position_ == filled_) {
    if (!opened_) {
      if (os::Identify(stream_) == os::Device::Unavailable) {
        error_ = kInputNotOpen;
        return kNoByte;
      }
      opened_ = true;
    }
    const os::ReadResult read = os::Read(stream_, buffer_, kBufferSize);
    if (read.error != 0) {
      error_ = IoError::System(read.error);
      return kNoByte;
    }
    if (read.count == 0) {
      at_end_ = true;
      return kNoByte;
    }
    position_ = 0;
    filled_ = read.count;
  }
  // The Ctrl-Z is never consumed, so every later pause meets it again.
  const int byte = static_cast<unsigned char>(buffer_[position_]);
  return byte == kCtrlZ ? kNoByte : byte;
}

TextIn& Input() noexcept {
  constinit static TextIn input{os::Stream::Input};
  return input;
}

}  // namespace runtime
