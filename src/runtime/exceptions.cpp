/*
 * Each derived constructor hands its class name and statement address to the base, then words the
 * failure through one SetMessage call.
 */
#include "runtime/exceptions.h"

#include <algorithm>

#include "runtime/decimal.h"
#include "runtime/messages.h"
#include "runtime/os.h"

namespace runtime {

Exception::Exception(const char* class_name, const void* address) noexcept
    : class_name_(class_name), address_(address) {}

void Exception::SetMessage(std::string_view first, std::string_view second) noexcept {
  // Every message of the runtime fits; the last byte stays the terminating zero.
  const std::size_t first_size = std::min(first.size(), sizeof message_ - 1);
  const std::size_t second_size = std::min(second.size(), sizeof message_ - 1 - first_size);
  std::copy_n(first.begin(), first_size, message_);
  // Adds no terminator: message_ starts zeroed and is filled once, so a second, shorter text would
  // keep the first one's tail.
  std::copy_n(second.begin(), second_size, message_ + first_size);
}

EInOutError::EInOutError(IoError error, const void* address) noexcept
    : Exception("EInOutError", address), error_(error) {
  // Numbers overlap between origins: a system 104 is not kInputNotOpen, so on Linux it reads "I/O
  // error 104".
  const bool table_applies =
      error.origin == IoError::Origin::Runtime || os::HasTheTablesMeaning(error.number);
  if (const std::string_view text = TableMessage(error.number); table_applies && !text.empty()) {
    SetMessage(text, {});
    return;
  }
  char digits[kMaxDecimalDigits];
  const std::size_t length = FormatDecimal(error.number, digits);
  // At most 10 + 11 = 21 characters, within the 23 usable.
  SetMessage("I/O error ", {digits, length});
}

EOutOfMemory::EOutOfMemory(const void* address) noexcept : Exception("EOutOfMemory", address) {
  SetMessage("Out of memory", {});
}

}  // namespace runtime
