#pragma once

#include <string_view>

namespace runtime {

// An I/O error number and whose it is: the system's numbers mean what they mean on the platform
// at hand, the runtime's own the same everywhere.
struct IoError {
  enum class Origin : unsigned char { System, Runtime };

  int number = 0;  // 0 when there was no error
  Origin origin = Origin::System;

  static constexpr IoError System(int number) noexcept { return {number, Origin::System}; }
};

// The runtime's own numbers, the only ones of its origin. The table of messages (errors.cpp)
// also words 100 "Read beyond end of file" and 106 "Invalid numeric input"; this program never
// raises them, since it reads neither data nor numbers.
// 101: a write that stopped short while the system gave no error, having taken none or only
// some of its bytes.
inline constexpr IoError kDiskFull{101, IoError::Origin::Runtime};
inline constexpr IoError kInputNotOpen{104, IoError::Origin::Runtime};   // or of no known type
inline constexpr IoError kOutputNotOpen{105, IoError::Origin::Runtime};  // or of no known type

// The address of a failing statement
//
// The report names the failing statement by its code address: the return address of the call
// that ends it (TextOut::EndLine, Flush or Close, TextIn::SkipLine, and the allocation in
// Object::operator new), which lies in the code that made the statement, at the statement's end.
// That call is marked OBJECTS2D_STATEMENT_END and takes the address with
// OBJECTS2D_STATEMENT_ADDRESS, the one place that does, and hands it to the check. The address is
// the statement's, and one for each statement whatever made it fail, only while:
// - the statement end stays a call of its own (OBJECTS2D_STATEMENT_END is noinline): inlined, it
//   would take the return address of the code that made the statement;
// - no call becomes a jump (the build's -fno-optimize-sibling-calls): Show ends in its EndLine,
//   which as a jump would return straight to Show's caller, and so name Show's caller;
// - no block with a statement end is copied (the build's -freorder-blocks-algorithm=simple, for
//   GCC): most statement ends follow the branch of TextOut::Write's inline path, and GCC would
//   otherwise copy the short block of the call and the return into both arms, which gives the
//   statement two addresses, one for a write that went into the buffer and one for a write that
//   opened the stream or met a failure;
// - a helper of the program that only ends a statement (the pause in main.cpp) is always_inline,
//   so that each use of it calls the statement end from its own place.
#define OBJECTS2D_STATEMENT_END [[gnu::noinline]]
#define OBJECTS2D_STATEMENT_ADDRESS() __builtin_return_address(0)

// The runtime's errors, named and worded the way the failure report shows them.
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

// A console read or write that failed, with the error number it carries.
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

// The I/O check after a statement: raises EInOutError when the statement left an error;
// `statement` is the statement's OBJECTS2D_STATEMENT_ADDRESS.
void CheckIO(IoError error, const void* statement);

// Writes the report of an unhandled failure to standard error; failures of that write are
// ignored, since the run is already ending with status 1.
void ReportFailure(const Exception& failure) noexcept;

}  // namespace runtime
