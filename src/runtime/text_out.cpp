#include "runtime/text_out.h"

#include <cstring>

namespace runtime {

void TextOut::PutDecimal(std::int32_t value) noexcept {
  char digits[kMaxDecimalDigits];
  const std::size_t length = FormatDecimal(value, digits);
  Put(digits, length);
}

void TextOut::EndLine() {
  Write("\r\n");
  EndStatement(OBJECTS2D_STATEMENT_ADDRESS());
}

void TextOut::Flush() { EndStatement(OBJECTS2D_STATEMENT_ADDRESS()); }

void TextOut::Close() {
  if (used_ > 0) WriteBuffer();
  // A file system may report a lost write only here. After a failed write the failure path
  // closes the stream instead.
  if (opened_ && error_.number == 0) {
    opened_ = false;
    if (const int failed = os::Close(stream_); failed != 0) error_ = IoError::System(failed);
  }
  EndStatement(OBJECTS2D_STATEMENT_ADDRESS());
}

void TextOut::FlushAfterFailure() noexcept {
  if (used_ > 0) WriteBuffer();
  error_ = {};
}

void TextOut::CloseAfterFailure() noexcept {
  if (!opened_) return;
  opened_ = false;
  static_cast<void>(os::Close(stream_));
}

void TextOut::Put(const char* bytes, std::size_t size) noexcept {
  if (error_.number != 0) return;
  if (!opened_) {
    switch (os::Identify(stream_)) {
      case os::Device::Unavailable:
        error_ = kOutputNotOpen;
        return;
      case os::Device::Console:
        console_ = true;
        break;
      case os::Device::Buffered:
        console_ = false;
        break;
    }
    opened_ = true;
  }
  while (size > 0) {
    const std::size_t room = kBufferSize - used_;
    const std::size_t count = size < room ? size : room;
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
    bytes += count;
    size -= count;
    if (used_ == kBufferSize) {
      WriteBuffer();
      if (error_.number != 0) return;
    }
  }
}

void TextOut::WriteBuffer() noexcept {
  // Bytes of a refused write are gone either way; they are not offered again. So nothing is
  // ever buffered while the statement has failed.
  const os::WriteResult written = os::Write(stream_, buffer_, used_);
  if (written.error != 0) {
    error_ = IoError::System(written.error);
  } else if (written.count < used_) {
    error_ = kDiskFull;
  }
  used_ = 0;
}

TextOut& Output() noexcept {
  constinit static TextOut output{os::Stream::Output};
  return output;
}

}  // namespace runtime
