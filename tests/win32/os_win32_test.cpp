// What only the Win32 side of the operating-system seam has: the run's error mode, invalid
// handles, Windows' own error numbers, the console's code page (the promises of both sides are
// tests/contract's).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// <windows.h> names a GDI function TextOut; here it is the runtime's channel.
#undef TextOut

#include <gtest/gtest.h>

#include <bit>
#include <cwchar>
#include <string>
#include <vector>

#include "import_patch.h"
#include "kept_streams.h"
#include "raised.h"
#include "runtime/exceptions.h"
#include "runtime/os.h"
#include "runtime/text_in.h"
#include "runtime/text_out.h"
#include "temporary_file.h"

namespace {

class StandardHandleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HANDLE handle : opened_) CloseHandle(handle);
  }
  // Makes `handle` the process's standard input, output or error until the test ends.
  static void Use(os::Stream stream, HANDLE handle) {
    EXPECT_TRUE(KeptStandardStreams::Use(stream, reinterpret_cast<std::intptr_t>(handle)));
  }
  HANDLE Keep(HANDLE handle) {
    opened_.push_back(handle);
    return handle;
  }

 private:
  KeptStandardStreams kept_;
  std::vector<HANDLE> opened_;
};

// A console run reports its failures itself: the system shows no message window, neither for a
// critical error (a drive without its disk) nor for a fault of the program.
TEST(ConsoleRunTest, StartTurnsTheSystemsMessageWindowsOff) {
  SetErrorMode(0);
  os::StartConsoleRun();
  constexpr UINT kOff = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  EXPECT_EQ(GetErrorMode() & kOff, kOff);
}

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
  const auto pause = RaisedIoError([&] { input.SkipLine(); });
  ASSERT_TRUE(pause) << "a pause on an invalid input handle raised nothing";
  EXPECT_EQ(pause->ErrorCode(), 104);
  output.Write("x");
  const auto statement = RaisedIoError([&] { output.EndLine(); });
  ASSERT_TRUE(statement) << "a statement on an invalid output handle raised nothing";
  EXPECT_EQ(statement->ErrorCode(), 105);
}

// FlushFileBuffers stood in for: it notes each call and gives the planned outcome.
class PlannedFlush {
 public:
  explicit PlannedFlush(DWORD error) {
    error_ = error;
    calls_ = 0;
  }
  PlannedFlush(const PlannedFlush&) = delete;
  PlannedFlush& operator=(const PlannedFlush&) = delete;

  static int Calls() { return calls_; }

 private:
  static BOOL WINAPI Flush(HANDLE) {
    ++calls_;
    SetLastError(error_);
    return error_ == 0 ? TRUE : FALSE;
  }

  static inline DWORD error_ = 0;
  static inline int calls_ = 0;
  ImportPatch flush_{"KERNEL32.dll", "FlushFileBuffers", reinterpret_cast<const void*>(&Flush)};
};

// The close gives the failure of a write that a disk file kept back, which only a flush of it
// reports; it never flushes a pipe, which would wait for its reader. A handle that may not be
// closed (the parent protects it) loses no write by that, and the number is the flush's, not the
// refused close's. Either way the stream is done with.
TEST_F(StandardHandleTest, CloseReportsAWriteThatADiskFileLostAndNothingOfTheHandle) {
  const auto file = [] { return TemporaryFile(GENERIC_WRITE, false); };
  const auto pipe = [this] {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    Keep(read);
    return write;
  };
  const auto device = [] {
    return CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const struct {
    const char* what;
    HANDLE handle;
    bool is_protected;
    DWORD flush_error;
    int flushes;
    int result;
  } cases[] = {
      {"disk file", file(), false, 0, 1, 0},
      {"disk file that lost a write", file(), false, ERROR_NETNAME_DELETED, 1,
       ERROR_NETNAME_DELETED},
      {"protected disk file", file(), true, 0, 1, 0},
      {"protected disk file that lost a write", file(), true, ERROR_NETNAME_DELETED, 1,
       ERROR_NETNAME_DELETED},
      {"pipe", pipe(), false, ERROR_NO_DATA, 0, 0},
      {"protected pipe", pipe(), true, ERROR_NO_DATA, 0, 0},
      {"character device", device(), false, ERROR_INVALID_HANDLE, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.handle, INVALID_HANDLE_VALUE) << c.what;
    if (c.is_protected) {
      SetHandleInformation(c.handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                           HANDLE_FLAG_PROTECT_FROM_CLOSE);
    }
    Use(os::Stream::Error, c.handle);
    {
      const PlannedFlush flush(c.flush_error);
      EXPECT_EQ(os::Close(os::Stream::Error), c.result) << c.what;
      EXPECT_EQ(PlannedFlush::Calls(), c.flushes) << c.what;
    }
    DWORD flags = 0;
    EXPECT_EQ(GetHandleInformation(c.handle, &flags), c.is_protected ? TRUE : FALSE) << c.what;
    if (c.is_protected) {
      SetHandleInformation(c.handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
      CloseHandle(c.handle);
    }
  }
}

// The module's name in a double-byte OEM code page (932, Japanese), with the system's name of
// the module and the console's code page stood in for: Wine's prefix has 437.
class DoubleByteCodePage {
 public:
  explicit DoubleByteCodePage(const wchar_t* path) {
    path_ = path;
    convert_ = std::bit_cast<decltype(&WideCharToMultiByte)>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "WideCharToMultiByte"));
  }
  DoubleByteCodePage(const DoubleByteCodePage&) = delete;
  DoubleByteCodePage& operator=(const DoubleByteCodePage&) = delete;

  // What os::ModuleName gives in `capacity` bytes.
  std::string ModuleName(std::size_t capacity) const {
    char name[64];
    return {name, os::ModuleName(name, capacity)};
  }

 private:
  static DWORD WINAPI Name(HMODULE, wchar_t* path, DWORD capacity) {
    const std::size_t length = std::wcslen(path_);
    if (length >= capacity) return 0;
    std::wcscpy(path, path_);
    return static_cast<DWORD>(length);
  }
  static int WINAPI ToOem(UINT code_page, DWORD flags, const wchar_t* text, int length, char* bytes,
                          int capacity, const char* fallback, BOOL* used) {
    return convert_(code_page == CP_OEMCP ? 932 : code_page, flags, text, length, bytes, capacity,
                    fallback, used);
  }

  static inline const wchar_t* path_ = nullptr;
  // The system's own, which this executable's import no longer reaches.
  static inline decltype(&WideCharToMultiByte) convert_ = nullptr;
  ImportPatch name_{"KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<const void*>(&Name)};
  ImportPatch convert_patch_{"KERNEL32.dll", "WideCharToMultiByte",
                             reinterpret_cast<const void*>(&ToOem)};
};

// Each letter takes two bytes, and the second byte of one (0x5C) is a backslash: the name keeps
// every letter that fits, whole, and nothing of the directory.
TEST(ModuleNameTest, ADoubleByteCodePageKeepsEveryLetterThatFits) {
  // The letters zu and kei (two bytes each in 932), and hyo, whose second byte is 0x5C.
  const struct {
    const wchar_t* path;
    std::size_t capacity;
    std::string name;
  } cases[] = {
      {L"C:\\\u56f3\\\u56f3\u5f62.exe", 64, "\x90\x7d\x8c\x60.exe"},
      {L"C:\\\u8868\\\u8868.exe", 64, "\x95\x5c.exe"},
      {L"C:\\\u56f3\u5f62.exe", 5, "\x90\x7d\x8c\x60."},
      {L"C:\\\u56f3\u5f62.exe", 3, "\x90\x7d"},
      {L"C:\\\u56f3\u5f62.exe", 1, ""},
  };
  for (const auto& c : cases) {
    const DoubleByteCodePage code_page(c.path);
    EXPECT_EQ(code_page.ModuleName(c.capacity), c.name) << c.capacity;
  }
}

}  // namespace
