// What only the Win32 side of the operating-system seam has, on real handles: invalid handles,
// Windows' own error numbers and the console's code page (the promises of both sides are
// tests/contract's).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// <windows.h> names a GDI function TextOut; here it is the runtime's channel.
#undef TextOut

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/exceptions.h"
#include "runtime/os.h"
#include "runtime/text_in.h"
#include "runtime/text_out.h"

namespace {

class StandardHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(kIds[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) SetStdHandle(kIds[i], saved_[i]);
    for (HANDLE handle : opened_) CloseHandle(handle);
  }
  // Makes `handle` the process's standard input, output or error until the test ends.
  void Use(os::Stream stream, HANDLE handle) {
    SetStdHandle(kIds[static_cast<int>(stream)], handle);
  }
  HANDLE Keep(HANDLE handle) {
    opened_.push_back(handle);
    return handle;
  }

 private:
  static constexpr DWORD kIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3]{};
  std::vector<HANDLE> opened_;
};

// A handle that is no stream at all is as good as none.
TEST_F(StandardHandleTest, IdentifyTakesAnInvalidHandleOrNoFileForNone) {
  const HANDLE event = Keep(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const struct {
    const char* what;
    HANDLE handle;
  } cases[] = {{"invalid", INVALID_HANDLE_VALUE}, {"not a file", event}};
  for (const auto& c : cases) {
    Use(os::Stream::Output, c.handle);
    EXPECT_EQ(os::Identify(os::Stream::Output), os::Device::Unavailable) << c.what;
  }
}

// Windows' own 2 to 5 keep the table's texts; its other numbers, the table's 100, 101 and 106
// among them, are named by number. The runtime's own 101 is "Disk full" everywhere.
TEST(ErrorMessageTest, TableTextsGoWithWindowsOwnNumbers) {
  const struct {
    runtime::IoError error;
    const char* message;
  } cases[] = {
      {runtime::IoError::System(ERROR_FILE_NOT_FOUND), "File not found"},
      {runtime::IoError::System(ERROR_PATH_NOT_FOUND), "Invalid filename"},
      {runtime::IoError::System(ERROR_TOO_MANY_OPEN_FILES), "Too many open files"},
      {runtime::IoError::System(ERROR_ACCESS_DENIED), "File access denied"},
      {runtime::IoError::System(1), "I/O error 1"},
      {runtime::IoError::System(6), "I/O error 6"},
      {runtime::IoError::System(100), "I/O error 100"},
      {runtime::IoError::System(101), "I/O error 101"},
      {runtime::IoError::System(106), "I/O error 106"},
      {runtime::IoError::System(ERROR_DISK_FULL), "I/O error 112"},
      {runtime::kDiskFull, "Disk full"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(runtime::EInOutError(c.error, nullptr).Message(), c.message) << c.error.number;
  }
}

// No handle at all is the contract's (tests/contract); an invalid one is Windows' own.
TEST_F(StandardHandleTest, ChannelsFailWith104And105WhenAStandardHandleIsInvalid) {
  Use(os::Stream::Input, INVALID_HANDLE_VALUE);
  Use(os::Stream::Output, INVALID_HANDLE_VALUE);
  runtime::TextIn input{os::Stream::Input};
  runtime::TextOut output{os::Stream::Output};
  try {
    input.SkipLine();
    ADD_FAILURE() << "a pause on an invalid input handle raised nothing";
  } catch (const runtime::EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), 104);
  }
  output.Write("x");
  try {
    output.EndLine();
    ADD_FAILURE() << "a statement on an invalid output handle raised nothing";
  } catch (const runtime::EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), 105);
  }
}

}  // namespace
