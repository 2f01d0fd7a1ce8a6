// Reads of standard input on a console, with the console stood in for below the seam: Wine's
// console neither passes Ctrl-C and Ctrl-Z on nor cancels a read the way Windows does, so the
// test replaces the console functions that this executable imports.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "import_patch.h"
#include "kept_streams.h"
#include "runtime/os.h"
#include "temporary_file.h"

namespace {

// What one read of the console gives: its text, whether it succeeds, its last error.
struct ConsoleRead {
  std::string text;
  bool succeeds = true;
  DWORD error = 0;
};

// A console that is standard input for the test's length: a handle of its own that the
// replaced GetConsoleMode calls a console, whose reads the replaced ReadConsoleA scripts; the
// replaced Sleep only notes its naps.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(std::deque<ConsoleRead> reads) {
    reads_ = std::move(reads);
    calls_.clear();
    handle_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    KeptStandardStreams::Use(os::Stream::Input, reinterpret_cast<std::intptr_t>(handle_));
  }
  ~ScriptedConsole() { CloseHandle(handle_); }
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  // Each read and each nap, in order: "ReadConsoleA", "Sleep <milliseconds>".
  static const std::vector<std::string>& Calls() { return calls_; }

 private:
  static BOOL WINAPI GetMode(HANDLE console, DWORD* mode) {
    if (console != handle_) return GetConsoleMode(console, mode);
    *mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    return TRUE;
  }
  static BOOL WINAPI Read(HANDLE console, void* buffer, DWORD capacity, DWORD* count, void*) {
    calls_.emplace_back("ReadConsoleA");
    *count = 0;
    if (console != handle_ || reads_.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const ConsoleRead next = reads_.front();
    reads_.pop_front();
    *count = static_cast<DWORD>(std::min<std::size_t>(capacity, next.text.size()));
    std::memcpy(buffer, next.text.data(), *count);
    SetLastError(next.error);
    return next.succeeds ? TRUE : FALSE;
  }

  static void WINAPI Nap(DWORD milliseconds) {
    calls_.push_back("Sleep " + std::to_string(milliseconds));
  }

  static inline HANDLE handle_ = nullptr;
  static inline std::deque<ConsoleRead> reads_;
  static inline std::vector<std::string> calls_;
  KeptStandardStreams kept_;
  ImportPatch mode_patch_{"KERNEL32.dll", "GetConsoleMode",
                          reinterpret_cast<const void*>(&GetMode)};
  ImportPatch read_patch_{"KERNEL32.dll", "ReadConsoleA", reinterpret_cast<const void*>(&Read)};
  ImportPatch sleep_patch_{"KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&Nap)};
};

// Ctrl-C or Ctrl-Break at a read: Windows ends the read with no bytes, successful or failed
// with ERROR_OPERATION_ABORTED, and ends the process a moment later. Until then, and where
// nothing ends it, the read naps for that moment (100 ms, not spinning) and reads again.
TEST(ConsoleReadTest, AnInterruptedReadIsNotTheEndOfInput) {
  const struct {
    const char* what;
    ConsoleRead interrupted;
  } cases[] = {
      {"empty", {"", true, 0}},
      {"empty, ERROR_OPERATION_ABORTED", {"", true, ERROR_OPERATION_ABORTED}},
      {"failed with ERROR_OPERATION_ABORTED", {"", false, ERROR_OPERATION_ABORTED}},
  };
  for (const auto& c : cases) {
    ScriptedConsole console({c.interrupted, c.interrupted, {"ab\r\n"}});
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), "ab\r\n") << c.what;
    EXPECT_EQ(read.error, 0) << c.what;
    const std::vector<std::string> calls = {"ReadConsoleA", "Sleep 100", "ReadConsoleA",
                                            "Sleep 100", "ReadConsoleA"};
    EXPECT_EQ(ScriptedConsole::Calls(), calls) << c.what;
  }
}

// A Ctrl-Z comes as the byte it is, for the runtime's end-of-input rule; the console's other
// failures carry their numbers.
TEST(ConsoleReadTest, CtrlZIsTheByteItIsAndOtherFailuresCarryTheirNumbers) {
  {
    ScriptedConsole console({{"\x1a\r\n"}});
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), "\x1a\r\n");
    EXPECT_EQ(read.error, 0);
  }
  {
    ScriptedConsole console({{"", false, ERROR_NOT_ENOUGH_MEMORY}});
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(read.count, 0U);
    EXPECT_EQ(read.error, ERROR_NOT_ENOUGH_MEMORY);
  }
}

// Other character devices, files and pipes that give no bytes have come to their end.
TEST(ConsoleReadTest, NoBytesFromAnythingButAConsoleIsTheEnd) {
  const KeptStandardStreams kept;
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
  CloseHandle(pipe_write);
  const struct {
    const char* what;
    HANDLE handle;
  } cases[] = {
      {"NUL",
       CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)},
      {"empty file", TemporaryFile(GENERIC_READ, false)},
      {"pipe without writer", pipe_read},
  };
  for (const auto& c : cases) {
    KeptStandardStreams::Use(os::Stream::Input, reinterpret_cast<std::intptr_t>(c.handle));
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(read.count, 0U) << c.what;
    EXPECT_EQ(read.error, 0) << c.what;
    CloseHandle(c.handle);
  }
}

}  // namespace
