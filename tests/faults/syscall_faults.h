#pragma once

// For a test that links the --wrap layer (syscall_faults.cpp) with the seam's POSIX side and
// calls the seam itself: the plan and the trace set from the test, between its calls, in place
// of the environment's.
namespace syscall_faults {

// Takes `plan` (OBJECTS2D_FAULTS's form) in place of the plan so far, and counts every call
// afresh from here; exits with status 125 for a plan at fault.
void Replan(const char* plan);

// The blocks of memory that malloc has given since the last plan and free has not taken back.
long HeapBlocksHeld();

// Traces every call from here on into `fd` (OBJECTS2D_TRACE's lines); -1 traces nothing.
void TraceTo(int fd);

}  // namespace syscall_faults
