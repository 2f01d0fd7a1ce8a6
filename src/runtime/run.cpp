#include "runtime/run.h"

#include <cstdlib>

#include "runtime/os.h"
#include "runtime/report.h"
#include "runtime/text_out.h"

namespace runtime {

int Run(void (*script)()) noexcept {
  os::StartConsoleRun();
  script();
  // The last buffered bytes, and the close that may be the first to report a lost write, are
  // output like any other: losing them is a failure.
  Output().Close();
  return kRunComplete;
}

void RaiseIoError(IoError error, const void* statement) {
  EndFailedRun(EInOutError(error, statement));
}

void EndFailedRun(const Exception& failure) noexcept {
  Output().FlushAfterFailure();
  ReportFailure(failure);
  Output().CloseAfterFailure();
  std::exit(kRunFailed);
}

}  // namespace runtime
