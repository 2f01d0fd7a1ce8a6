#pragma once

namespace runtime {

// Runs a program's script as a console run and returns its exit status: 0 once the script and
// the last write of standard output succeed; after a failure, the report on standard error
// and 1.
int Run(void (*script)()) noexcept;

}  // namespace runtime
