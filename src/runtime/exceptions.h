#pragma once

#include <string_view>

#include "runtime/io_error.h"

namespace runtime {

// The runtime's errors, named and worded the way the failure report shows them. They hold
// their text in place: making one needs no heap.
class Exception {
 public:
  const char* ClassName() const noexcept { return class_name_; }
  const char* Message() const noexcept { return message_; }
  // The code of the statement that failed.
  const void* Address() const noexcept { return address_; }

 protected:
  Exception(const char* class_name, const void* address) noexcept;
  void SetMessage(std::string_view first, std::string_view second) noexcept;

 private:
  char message_[24]{};  // room for "I/O error -2147483648"
  const char* class_name_;
  const void* address_;
};

// A read, a write or the close of a standard stream that failed, with the error number it
// carries.
class EInOutError : public Exception {
 public:
  EInOutError(IoError error, const void* address) noexcept;
  int ErrorCode() const noexcept { return error_.number; }
  IoError::Origin Origin() const noexcept { return error_.origin; }

 private:
  IoError error_;
};

// The heap could not supply an instance.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* address) noexcept;
};

// Raises EInOutError: the error that the statement at `statement` left. Nothing in a program
// handles it: the run ends here, with its report (src/runtime/run.cpp, which every program
// links). The unit tests link their own, which throws it (tests/common/raised.cpp).
[[noreturn]] void RaiseIoError(IoError error, const void* statement);

// The I/O check after a statement: raises EInOutError when the statement left an error;
// `statement` is the statement's OBJECTS2D_STATEMENT_ADDRESS.
inline void CheckIO(IoError error, const void* statement) {
  if (error.number != 0) RaiseIoError(error, statement);
}

}  // namespace runtime
