#pragma once

#include "runtime/exceptions.h"

namespace runtime {

// Runs a program's script as a console run and returns its exit status, 0, once the script and
// the last write of standard output succeed. A failure ends the run where it is met
// (RaiseIoError, Object::operator new), with EndFailedRun.
int Run(void (*script)()) noexcept;

// The end of a failed run: what is buffered is written, the report goes to standard error,
// standard output is closed and the process exits with 1. It needs no heap.
[[noreturn]] void EndFailedRun(const Exception& failure) noexcept;

}  // namespace runtime
