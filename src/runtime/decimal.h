#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

// The longest signed decimal of a 32-bit integer: "-2147483648".
inline constexpr std::size_t kMaxDecimalDigits = 11;

// Writes `value` in signed decimal of minimal width and returns the number of characters.
constexpr std::size_t FormatDecimal(std::int32_t value,
                                    char (&digits)[kMaxDecimalDigits]) noexcept {
  // The magnitude is taken unsigned so that -2147483648 needs no special case.
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char reversed[kMaxDecimalDigits];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) digits[length++] = '-';
  while (count > 0) digits[length++] = reversed[--count];
  return length;
}

}  // namespace runtime
