#pragma once

namespace runtime {

// An I/O error number and whose it is: the system's numbers mean what they mean on the platform
// at hand, the runtime's own the same everywhere.
struct IoError {
  enum class Origin : unsigned char { System, Runtime };

  int number = 0;  // 0 when there was no error
  Origin origin = Origin::System;

  static constexpr IoError System(int number) noexcept { return {number, Origin::System}; }
};

// The runtime's own numbers that this program raises. (The message table also words 100 "Read
// beyond end of file" and 106 "Invalid numeric input", which only a program that reads data or
// numbers raises.)
// 101: a write that stopped short while the system gave no error, having taken none or only
// some of its bytes.
inline constexpr IoError kDiskFull{101, IoError::Origin::Runtime};
inline constexpr IoError kInputNotOpen{104, IoError::Origin::Runtime};   // or of no known type
inline constexpr IoError kOutputNotOpen{105, IoError::Origin::Runtime};  // or of no known type

}  // namespace runtime
