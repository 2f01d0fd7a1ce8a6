#include "runtime/run.h"

#include <cstdlib>

#include "runtime/os.h"
#include "runtime/report.h"
#include "runtime/text_out.h"

namespace runtime {

int Run(void (*script)()) noexcept {
  os::StartConsoleRun();
  try {
    script();
    // The last buffered bytes, and the close that may be the first to report a lost write, are
    // output like any other: losing them is a failure.
    Output().Close();
    return 0;
  } catch (const Exception& failure) {
    return EndFailedRun(failure);
  }
}

int EndFailedRun(const Exception& failure) noexcept {
  Output().FlushAfterFailure();
  ReportFailure(failure);
  Output().CloseAfterFailure();
  return 1;
}

}  // namespace runtime

// The handler of an exception that nothing catches, which the C++ library calls its verbose one
// and makes the default. No exception escapes Run, which catches the runtime's own and is
// noexcept. The library's own would name the exception's type, and for that links the demangler
// and sprintf into the program, whose start (a static PIE's) relocates their tables for nothing:
// defined here, in the file that every program of the runtime links, it keeps the library's from
// being linked, and ends the run as the library's does once it has written its message.
namespace __gnu_cxx {  // NOLINT(bugprone-reserved-identifier): the library's name for it
// NOLINTNEXTLINE(bugprone-reserved-identifier): the same
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
