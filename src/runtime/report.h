#pragma once

#include "runtime/exceptions.h"

namespace runtime {

// Writes the report of an unhandled failure to standard error; failures of that write are
// ignored, since the run is already ending with status 1. It needs no heap.
void ReportFailure(const Exception& failure) noexcept;

}  // namespace runtime
