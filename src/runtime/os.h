#pragma once

#include <cstddef>
#include <cstdint>

// The operating system as the runtime sees it: the three standard streams, the heap, and what the
// failure report needs to name the program and the failing statement. One implementation per
// platform.
//
// The contract, for every function here:
// - It is called from one thread, the run's; nothing here locks or is reentrant.
// - It never throws and never fails silently: a failure comes back as a value, the system's own
//   error number (errno on Linux, GetLastError on Windows), 0 when there was none.
// - A call that must wait (for input, for room in a pipe) blocks in the system or sleeps; it
//   never spins.
// What each platform relies on: on Linux, glibc and /proc (os_posix.cpp says where); on Windows,
// standard handles opened for synchronous I/O, as a console, a file or a pipe gives them.
//
// The platform's file defines these functions in OBJECTS2D_OS_PLATFORM: in the program that is
// os itself, so the runtime calls the system with nothing in between; a test build defines it
// as os::platform and links tests/seam/seam_faults.cpp, which makes chosen calls fail and
// forwards the others.
#ifndef OBJECTS2D_OS_PLATFORM
#define OBJECTS2D_OS_PLATFORM os
#endif

namespace os {

enum class Stream { Input, Output, Error };

enum class Device {
  Unavailable,  // not open, or of no known type
  Console,      // a character device: output goes out at the end of every statement
  File,         // a disk file or a pipe: output is gathered in the channel's buffer
};

// Prepares the process for a console run; called once, before anything else.
void Start() noexcept;

// Tells what the stream is connected to; called at the stream's first use.
Device Identify(Stream stream) noexcept;

struct ReadResult {
  std::size_t count;  // 0 at the end of input, a broken pipe included
  int error;          // the system's error number; 0 when the read succeeded
};

// Reads what is there, up to `capacity` bytes, waiting until something is. `capacity` must not
// be 0: a read of no bytes would look like the end of input.
ReadResult Read(Stream stream, char* buffer, std::size_t capacity) noexcept;

struct WriteResult {
  std::size_t count;  // the bytes written: all of them unless the write stopped
  int error;          // the system's number for a refused write; 0 when it refused none
};

// Writes all `size` bytes, waiting while the stream cannot take them. It stops early at a
// refusal, or where the system takes no more bytes without giving a reason (count < size and
// error 0).
WriteResult Write(Stream stream, const char* bytes, std::size_t size) noexcept;

// Closes the stream, after its last write; returns the system's number when the close failed (a
// file system may report a write it lost only here), 0 otherwise.
int Close(Stream stream) noexcept;

// Whether the system's error `number` means what the runtime's table of I/O messages says
// for it, so that the report may use that text.
bool HasTableMeaning(int number) noexcept;

// Writes the running executable's file name, without its directory, into `name` (cut to
// `capacity`) and returns its length. On Windows it is in the console's OEM code page, as the
// failure report that shows it must be; the report's other texts are 7-bit ASCII.
std::size_t ModuleName(char* name, std::size_t capacity) noexcept;

// Where `code` lies in the executable: stable from run to run of the same binary.
std::uint32_t CodeOffset(const void* code) noexcept;

// Memory for `size` bytes from the C heap, released with std::free; nullptr when there is none.
void* Allocate(std::size_t size) noexcept;

}  // namespace os
