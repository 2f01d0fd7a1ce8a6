// The Win32 side of the operating-system seam, on real handles.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// <windows.h> names a GDI function TextOut; here it is the runtime's channel.
#undef TextOut

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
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
  void MakePipe(HANDLE& read, HANDLE& write) {
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    Keep(read);
    Keep(write);
  }
  HANDLE TempFile() {
    char directory[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    GetTempFileNameA(directory, "o2d", 0, path);
    return Keep(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  }

 private:
  static constexpr DWORD kIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3]{};
  std::vector<HANDLE> opened_;
};

TEST_F(StandardHandleTest, IdentifyTellsConsoleFileAndUnavailable) {
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  MakePipe(pipe_read, pipe_write);
  const HANDLE nul =
      Keep(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  const HANDLE event = Keep(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const struct {
    const char* what;
    HANDLE handle;
    os::Device device;
  } cases[] = {
      {"null", nullptr, os::Device::Unavailable},
      {"invalid", INVALID_HANDLE_VALUE, os::Device::Unavailable},
      {"not a file", event, os::Device::Unavailable},
      {"pipe", pipe_write, os::Device::File},
      {"disk file", TempFile(), os::Device::File},
      {"character device", nul, os::Device::Console},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Output, c.handle);
    EXPECT_EQ(os::Identify(os::Stream::Output), c.device) << c.what;
  }
}

TEST_F(StandardHandleTest, ReadGivesBytesThenTakesABrokenPipeAsTheEnd) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  MakePipe(read, write);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write, "ab\r\n", 4, &written, nullptr));
  CloseHandle(write);
  Use(os::Stream::Input, read);
  char buffer[128];
  const os::ReadResult first = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(first.count, 4U);
  EXPECT_EQ(first.error, 0);
  const os::ReadResult second = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(second.count, 0U);
  EXPECT_EQ(second.error, 0);
}

TEST_F(StandardHandleTest, RefusedReadCarriesTheSystemsNumber) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  MakePipe(read, write);
  Use(os::Stream::Input, write);
  char buffer[128];
  const os::ReadResult result = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(result.count, 0U);
  EXPECT_EQ(result.error, ERROR_ACCESS_DENIED);
}

TEST_F(StandardHandleTest, WriteSendsBytesAsTheyAreAndReportsARefusal) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  MakePipe(read, write);
  Use(os::Stream::Output, write);
  const os::WriteResult sent = os::Write(os::Stream::Output, "x\r\n\n", 4);
  EXPECT_EQ(sent.count, 4U);
  EXPECT_EQ(sent.error, 0);
  char buffer[16];
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(read, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "x\r\n\n");

  CloseHandle(read);
  // Windows says ERROR_NO_DATA for a pipe whose reader has gone, Wine ERROR_PIPE_NOT_CONNECTED.
  const os::WriteResult refused = os::Write(os::Stream::Output, "x", 1);
  EXPECT_EQ(refused.count, 0U);
  EXPECT_TRUE(refused.error == ERROR_NO_DATA || refused.error == ERROR_PIPE_NOT_CONNECTED)
      << refused.error;
  Use(os::Stream::Output, nullptr);
  EXPECT_NE(os::Write(os::Stream::Output, "x", 1).error, 0);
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

TEST_F(StandardHandleTest, ChannelsFailWith104And105WhenAStandardHandleIsMissing) {
  for (HANDLE missing : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    Use(os::Stream::Input, missing);
    Use(os::Stream::Output, missing);
    runtime::TextIn input{os::Stream::Input};
    runtime::TextOut output{os::Stream::Output};
    try {
      input.SkipLine();
      ADD_FAILURE() << "a pause on a missing input handle raised nothing";
    } catch (const runtime::EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 104);
    }
    output.Write("x");
    try {
      output.EndLine();
      ADD_FAILURE() << "a statement on a missing output handle raised nothing";
    } catch (const runtime::EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 105);
    }
  }
}

TEST(ModuleTest, NameIsTheExecutablesFileNameWithoutItsDirectory) {
  char name[64];
  const std::size_t length = os::ModuleName(name, sizeof name);
  EXPECT_EQ(std::string(name, length), "os_win32_tests.exe");
  EXPECT_EQ(os::ModuleName(name, 4), 4U);
}

// The offset of code lies in the image's code, wherever the image was loaded.
TEST(ModuleTest, CodeOffsetLiesInTheImagesCode) {
  const auto* const image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const IMAGE_OPTIONAL_HEADER& header =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(
          image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew)
          ->OptionalHeader;
  for (const void* code : {reinterpret_cast<const void*>(&os::CodeOffset),
                           reinterpret_cast<const void*>(&os::Identify)}) {
    const std::uint32_t offset = os::CodeOffset(code);
    EXPECT_GE(offset, header.BaseOfCode);
    EXPECT_LT(offset, header.BaseOfCode + header.SizeOfCode);
  }
}

TEST(ConsoleCodePageTest, AsciiIsUnchangedAndAnsiLettersBecomeOem) {
  char ascii[] = "Exception EInOutError in module objects2d.exe at 00001686.\r\n";
  const std::string before = ascii;
  os::ToConsoleCodePage(ascii, sizeof ascii - 1);
  EXPECT_EQ(ascii, before);
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "code pages " << GetACP();
  char accented[] = "\xE9";  // e acute: 0xE9 in code page 1252, 0x82 in 437
  os::ToConsoleCodePage(accented, 1);
  EXPECT_EQ(accented[0], '\x82');
}

}  // namespace
