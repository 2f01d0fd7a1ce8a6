#include "runtime/exceptions.h"

// A program's run ends at a failed check (src/runtime/run.cpp); a test goes on, and sees the
// failure as the EInOutError raised here (raised.h).
void runtime::RaiseIoError(IoError error, const void* statement) {
  throw EInOutError(error, statement);
}
