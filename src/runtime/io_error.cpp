/*
 * Throws EInOutError for a nonzero error number and otherwise simply returns.
 */
#include "runtime/io_error.h"

#include "runtime/exceptions.h"

namespace runtime {

void CheckIO(IoError error, const void* statement) {
  if (error.number != 0) throw EInOutError(error, statement);
}

}  // namespace runtime
