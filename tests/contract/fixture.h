#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kept_streams.h"
#include "runtime/os.h"

// Real streams of the platform for the seam's contract: a descriptor on POSIX,
// a handle on Windows, each put in place of one of the process's standard
// streams for one test. The tests use standard input and standard error;
// standard output stays the test's own report. Implemented once per platform
// (fixture_posix.cpp, fixture_win32.cpp).
namespace contract {

// A descriptor or a handle, as the platform has it.
using OsHandle = std::intptr_t;

struct Pipe {
  OsHandle read;
  OsHandle write;
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes `end` the stream until the test ends.
  void Use(os::Stream stream, OsHandle end);
  // The stream not open: a closed descriptor, no handle.
  void UseMissing(os::Stream stream);
  // Makes `end` the stream and the stream its only holder: closing the stream closes the end.
  void HandOver(os::Stream stream, OsHandle end);

  // An anonymous pipe, each end blocking.
  Pipe MakePipe();
  // A pipe whose ends do not wait: a read finds nothing and a write finds no
  // room at once, and the system says so (EAGAIN; a PIPE_NOWAIT pipe on
  // Windows). It holds about `room` bytes.
  Pipe MakeNonBlockingPipe(std::size_t room);
  // Whether the end is still as MakeNonBlockingPipe made it.
  bool StillNonBlocking(OsHandle end);
  // A temporary disk file holding `contents`, read and written from its start.
  OsHandle File(const std::string& contents);
  // What the file holds now.
  std::string Contents(OsHandle file);
  // The null device: a character device, as a console is.
  OsHandle CharacterDevice();
  // A device that refuses every write for want of room; fails the test where
  // there is none.
  OsHandle FullDevice();
  void Close(OsHandle end);

  // Writes all of `bytes` to a pipe's end, or reads `size` bytes (fewer at its
  // end), with the system's own calls.
  void Put(OsHandle end, const std::string& bytes);
  std::string Take(OsHandle end, std::size_t size);

 private:
  KeptStandardStreams kept_;
  std::vector<OsHandle> opened_;
};

// The system's numbers: for a pipe whose reader has gone (one of them), a
// stream not open, a read of a pipe's write end, and a device full.
std::vector<int> BrokenPipeNumbers();
int NotOpenNumber();
int WrongDirectionNumber();
int FullNumber();
// What a second close of a stream gives: on POSIX the system's number; on Windows 0, where a
// close reports a write it lost and nothing of the handle itself.
int CloseAgainNumber();
// The numbers whose meaning is the I/O message table's, of 1 to 200.
std::vector<int> TableNumbers();

// This test program's file name without its directory, as the system names it.
std::string ExecutableName();
// The offsets, as os::CodeOffset gives them, where the image's code begins and
// ends.
std::uint64_t CodeBegin();
std::uint64_t CodeEnd();
// Runs a copy of this test program from a directory whose path is over `length` bytes long,
// and returns what os::ModuleName tells in it (see os_contract_test.cpp); nothing where the
// system cannot start a program there, or cannot start this one (another machine's, with no
// emulator named in OBJECTS2D_EMULATOR).
std::optional<std::string> ModuleNameFromPathLongerThan(std::size_t length);

}  // namespace contract
