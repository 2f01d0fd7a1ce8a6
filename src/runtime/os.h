#pragma once

#include <cstddef>
#include <cstdint>

// The operating system as the runtime sees it: the three standard streams, the heap, and what the
// failure report needs to name the program and the failing statement. One implementation per
// platform.
//
// The contract, for every function of os_functions.inc:
// - It is called from one thread, the run's; nothing here locks or is reentrant.
// - It never throws and never fails silently: a failure comes back as a value, the system's own
//   error number (errno on Linux, GetLastError on Windows), 0 when there was none.
// - A call that must wait (for input, for room in a pipe) blocks in the system or sleeps; it
//   never spins. Where the system cannot tell when to go on, the platform's file naps between
//   tries; the naps stay below the seam with the calls they wait between, and the tests see them
//   where they see those calls (on Linux, the --wrap layer traces nanosleep with read, write and
//   poll).
// What each platform relies on: on Linux, glibc and /proc (os_posix.cpp says where); on Windows,
// standard handles opened for synchronous I/O, as a console, a file or a pipe gives them.
//
// The seam is a link seam, on purpose: the platform's file defines the functions in
// OBJECTS2D_OS_PLATFORM, which is os itself in the program, so the runtime calls the system with
// nothing in between (no table of pointers, no wrapper). A test build defines it as os::platform
// and links tests/seam/seam_faults.cpp as os, which makes chosen calls fail and forwards the
// others. Both namespaces declare the functions from the one list, os_functions.inc.
#ifndef OBJECTS2D_OS_PLATFORM
#define OBJECTS2D_OS_PLATFORM os
#endif

namespace os {

enum class Stream : unsigned char { Input, Output, Error };

// What a stream is connected to, as far as the text channel cares.
enum class Device : unsigned char {
  Unavailable,  // not open, or of no known type
  Console,      // a character device: output goes out at the end of every statement
  Buffered,     // a disk file, a pipe or a socket: output is gathered in the channel's buffer
};

struct ReadResult {
  std::size_t count;  // 0 at the end of input, a broken pipe included
  int error;          // the system's error number; 0 when the read succeeded
};

struct WriteResult {
  std::size_t count;  // the bytes written: all of them unless the write stopped
  int error;          // the system's number for a refused write; 0 when it refused none
};

#include "runtime/os_functions.inc"

}  // namespace os
