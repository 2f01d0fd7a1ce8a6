#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

// The longest signed decimal of a 32-bit integer: "-2147483648".
inline constexpr std::size_t kMaxDecimalDigits = 11;

// Writes `value` in signed decimal of minimal width at `digits`, which has room for
// kMaxDecimalDigits characters, and returns the number of characters.
constexpr std::size_t FormatDecimal(std::int32_t value, char* digits) noexcept {
  // The magnitude is taken unsigned so that -2147483648 needs no special case.
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const std::size_t sign = value < 0 ? 1U : 0U;
  if (sign != 0) *digits = '-';
  std::size_t length = sign + 1;
  for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10) ++length;
  // The digits from the last, in place.
  for (char* digit = digits + length; digit != digits + sign; magnitude /= 10) {
    *--digit = static_cast<char>('0' + magnitude % 10);
  }
  return length;
}

}  // namespace runtime
