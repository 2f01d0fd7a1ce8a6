// Writes and reads of files and pipes with WriteFile, ReadFile and Sleep stood in below the
// seam: what Windows may do and Wine's pipes never do (take part of a write, or nothing without
// a reason), and the naps between the tries, each call traced in order. The handles are real,
// so that the file sees their types.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "import_patch.h"
#include "kept_streams.h"
#include "runtime/os.h"
#include "temporary_file.h"

namespace {

// What one call of WriteFile or ReadFile does: take up to `count` bytes or give `text`, then
// fail with `error` unless it is 0.
struct Step {
  DWORD count;
  DWORD error;
  std::string text;
};
Step Takes(DWORD count) { return {count, 0, {}}; }
Step Gives(const std::string& text) { return {0, 0, text}; }
Step Fails(DWORD error) { return {0, error, {}}; }

// The stand-ins and what they saw, for one test.
class StoodIn {
 public:
  explicit StoodIn(std::deque<Step> steps) {
    steps_ = std::move(steps);
    trace_.clear();
    taken_.clear();
  }
  StoodIn(const StoodIn&) = delete;
  StoodIn& operator=(const StoodIn&) = delete;

  // Each call, as "WriteFile <bytes offered>: <bytes taken>", "ReadFile <capacity>: <bytes
  // given>" (": error N" when it failed), "Sleep <milliseconds>".
  const std::vector<std::string>& Trace() const { return trace_; }
  // What the writes took, in order.
  const std::string& Taken() const { return taken_; }

 private:
  // Past the script every call fails, so that a file that tries for ever ends.
  static Step Next() {
    if (steps_.empty()) return Fails(ERROR_NOT_SUPPORTED);
    Step step = steps_.front();
    steps_.pop_front();
    return step;
  }
  static BOOL Outcome(const char* call, DWORD offered, DWORD count, DWORD error) {
    std::string line = call;
    line += ' ' + std::to_string(offered) + ": " + std::to_string(count);
    if (error != 0) line += ", error " + std::to_string(error);
    trace_.push_back(line);
    SetLastError(error);
    return error == 0 ? TRUE : FALSE;
  }
  static BOOL WINAPI Write(HANDLE, const void* bytes, DWORD size, DWORD* count, OVERLAPPED*) {
    const Step step = Next();
    *count = std::min(step.count, size);
    taken_.append(static_cast<const char*>(bytes), *count);
    return Outcome("WriteFile", size, *count, step.error);
  }
  static BOOL WINAPI Read(HANDLE, void* buffer, DWORD capacity, DWORD* count, OVERLAPPED*) {
    const Step step = Next();
    *count = static_cast<DWORD>(std::min<std::size_t>(capacity, step.text.size()));
    step.text.copy(static_cast<char*>(buffer), *count);
    return Outcome("ReadFile", capacity, *count, step.error);
  }
  static void WINAPI Nap(DWORD milliseconds) {
    trace_.push_back("Sleep " + std::to_string(milliseconds));
  }

  static inline std::deque<Step> steps_;
  static inline std::vector<std::string> trace_;
  static inline std::string taken_;
  ImportPatch write_{"KERNEL32.dll", "WriteFile", reinterpret_cast<const void*>(&Write)};
  ImportPatch read_{"KERNEL32.dll", "ReadFile", reinterpret_cast<const void*>(&Read)};
  ImportPatch sleep_{"KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&Nap)};
};

// Real handles of each type, one of them standard input or error for the test's length.
class HandleTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&pipe_read_, &pipe_write_, nullptr, 0));
    messages_ = CreateNamedPipeA(
        ("\\\\.\\pipe\\objects2d-file-io-" + std::to_string(GetCurrentProcessId())).c_str(),
        PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(messages_, INVALID_HANDLE_VALUE) << GetLastError();
    file_ = TemporaryFile(GENERIC_READ | GENERIC_WRITE, false);
    // A character device, as a serial port or a printer's port is.
    device_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    for (HANDLE handle : {pipe_read_, pipe_write_, messages_, file_, device_}) CloseHandle(handle);
  }

  KeptStandardStreams kept_;
  HANDLE pipe_read_ = nullptr;
  HANDLE pipe_write_ = nullptr;
  HANDLE messages_ = nullptr;  // the server's end of a named pipe of messages, no client
  HANDLE file_ = nullptr;
  HANDLE device_ = nullptr;
};

// Only a pipe that does not wait, when full, takes nothing without a reason and takes more once
// its reader has read: it is tried again, after a nap of 10 ms each time. Anything else that
// takes nothing will take no more, and the write stops there at once.
TEST_F(HandleTypesTest, AWriteThatTakesNothingIsTriedAgainOnlyOnAPipe) {
  const std::vector<std::string> retried = {"WriteFile 4: 0", "Sleep 10", "WriteFile 4: 0",
                                            "Sleep 10", "WriteFile 4: 4"};
  const struct {
    const char* what;
    HANDLE handle;
    std::size_t count;
    std::vector<std::string> trace;
  } cases[] = {
      {"pipe", pipe_write_, 4, retried},
      {"disk file", file_, 0, {"WriteFile 4: 0"}},
      {"character device", device_, 0, {"WriteFile 4: 0"}},
  };
  for (const auto& c : cases) {
    SetStdHandle(STD_ERROR_HANDLE, c.handle);
    const StoodIn stood_in({Takes(0), Takes(0), Takes(4)});
    const os::WriteResult written = os::Write(os::Stream::Error, "x\r\n\n", 4);
    EXPECT_EQ(written.count, c.count) << c.what;
    EXPECT_EQ(written.error, 0) << c.what;
    EXPECT_EQ(stood_in.Trace(), c.trace) << c.what;
  }
}

// Part of a write taken, the next try offers the rest, at once; a refusal after a part counts
// the part, and the part that the refused call itself took.
TEST_F(HandleTypesTest, AShortWriteGoesOnWhereItStopped) {
  const std::string bytes = "0123456789abcdefghij";
  const struct {
    const char* what;
    std::deque<Step> steps;
    os::WriteResult result;
    std::vector<std::string> trace;
  } cases[] = {
      {"taken in three parts",
       {Takes(5), Takes(7), Takes(8)},
       {20, 0},
       {"WriteFile 20: 5", "WriteFile 15: 7", "WriteFile 8: 8"}},
      {"refused after a part",
       {Takes(5), Fails(ERROR_DISK_FULL)},
       {5, ERROR_DISK_FULL},
       {"WriteFile 20: 5", "WriteFile 15: 0, error 112"}},
      {"refused after a part of its own",
       {Takes(5), {7, ERROR_DISK_FULL, {}}},
       {12, ERROR_DISK_FULL},
       {"WriteFile 20: 5", "WriteFile 15: 7, error 112"}},
  };
  for (HANDLE handle : {pipe_write_, file_}) {
    SetStdHandle(STD_ERROR_HANDLE, handle);
    for (const auto& c : cases) {
      const StoodIn stood_in(c.steps);
      const os::WriteResult written = os::Write(os::Stream::Error, bytes.data(), bytes.size());
      EXPECT_EQ(written.count, c.result.count) << c.what;
      EXPECT_EQ(written.error, c.result.error) << c.what;
      EXPECT_EQ(stood_in.Taken(), bytes.substr(0, c.result.count)) << c.what;
      EXPECT_EQ(stood_in.Trace(), c.trace) << c.what;
    }
  }
}

// A pipe that does not wait, empty, says ERROR_NO_DATA: it is read again after a nap of 10 ms
// each time, until something comes. On a pipe of messages a read of no bytes that succeeds was
// an empty message, no end: it is taken and the pipe read again, at once the first time and after
// a nap from the second in a row. The end of a pipe, broken, comes without a nap, and so does a
// pipe of bytes that gives no bytes (as Wine's pipes of the Unix side end).
TEST_F(HandleTypesTest, AReadOfAPipeThatGivesNothingIsTriedAgain) {
  const struct {
    const char* what;
    HANDLE pipe;
    std::deque<Step> steps;
    std::string text;
    std::vector<std::string> trace;
  } cases[] = {
      {"empty twice",
       pipe_read_,
       {Fails(ERROR_NO_DATA), Fails(ERROR_NO_DATA), Gives("ab\n")},
       "ab\n",
       {"ReadFile 128: 0, error 232", "Sleep 10", "ReadFile 128: 0, error 232", "Sleep 10",
        "ReadFile 128: 3"}},
      {"empty message",
       messages_,
       {Gives(""), Gives("ab\n")},
       "ab\n",
       {"ReadFile 128: 0", "ReadFile 128: 3"}},
      {"empty messages in a row",
       messages_,
       {Gives(""), Gives(""), Gives(""), Gives("ab\n")},
       "ab\n",
       {"ReadFile 128: 0", "ReadFile 128: 0", "Sleep 10", "ReadFile 128: 0", "Sleep 10",
        "ReadFile 128: 3"}},
      {"no bytes from a pipe of bytes",
       pipe_read_,
       {Gives(""), Gives("ab\n")},
       "",
       {"ReadFile 128: 0"}},
      {"writer gone", pipe_read_, {Fails(ERROR_BROKEN_PIPE)}, "", {"ReadFile 128: 0, error 109"}},
      {"messages' writer gone",
       messages_,
       {Fails(ERROR_BROKEN_PIPE)},
       "",
       {"ReadFile 128: 0, error 109"}},
  };
  for (const auto& c : cases) {
    SetStdHandle(STD_INPUT_HANDLE, c.pipe);
    const StoodIn stood_in(c.steps);
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), c.text) << c.what;
    EXPECT_EQ(read.error, 0) << c.what;
    EXPECT_EQ(stood_in.Trace(), c.trace) << c.what;
  }
}

}  // namespace
