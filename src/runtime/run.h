#pragma once

#include "runtime/exceptions.h"

namespace runtime {

// The exit statuses: of a complete run, and of one that a failure ended.
inline constexpr int kRunComplete = 0;
inline constexpr int kRunFailed = 1;

// Runs a program's script as a console run and returns kRunComplete once the script and
// the last write of standard output succeed. A failure ends the run where it is met
// (RaiseIoError, Object::operator new), with EndFailedRun.
int Run(void (*script)()) noexcept;

// The end of a failed run: what is buffered is written, the report goes to standard error,
// standard output is closed and the process exits with kRunFailed. It needs no heap.
[[noreturn]] void EndFailedRun(const Exception& failure) noexcept;

}  // namespace runtime
