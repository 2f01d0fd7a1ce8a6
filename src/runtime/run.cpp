#include "runtime/run.h"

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
