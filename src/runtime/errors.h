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

// The runtime's own numbers.
inline constexpr IoError kDiskFull{101, IoError::Origin::Runtime};  // the system took no bytes
inline constexpr IoError kInputNotOpen{104, IoError::Origin::Runtime};
inline constexpr IoError kOutputNotOpen{105, IoError::Origin::Runtime};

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

// The I/O check after a statement: raises EInOutError when the statement left an error.
void CheckIO(IoError error, const void* statement);

// Writes the report of an unhandled failure to standard error; failures of that write are
// ignored, since the run is already ending with status 1.
void ReportFailure(const Exception& failure) noexcept;

}  // namespace runtime
