#pragma once

#include "runtime/exceptions.h"

namespace runtime {

// Runs a program's script as a console run and returns its exit status: 0 once the script and
// the last write of standard output succeed; after a failure, the report on standard error
// and 1.
int Run(void (*script)()) noexcept;

// The end of a failed run: what is buffered is written, the report goes to standard error and
// standard output is closed; returns the exit status, 1. It needs no heap.
int EndFailedRun(const Exception& failure) noexcept;

}  // namespace runtime
