#pragma once

#include <string_view>

namespace runtime {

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
  EInOutError(int error_code, const void* address) noexcept;
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};

// The heap could not supply an instance.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* address) noexcept;
};

// Error numbers of the runtime's own.
inline constexpr int kInputNotOpen = 104;
inline constexpr int kOutputNotOpen = 105;

// The I/O check after a statement: raises EInOutError when the statement left an error number.
void CheckIO(int error_code, const void* statement);

// Writes the report of an unhandled failure to standard error; failures of that write are
// ignored, since the run is already ending with status 1.
void ReportFailure(const Exception& failure) noexcept;

}  // namespace runtime
