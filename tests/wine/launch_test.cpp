// objects2d.exe started the Windows way, on standard handles that only Windows makes: named
// pipes in non-blocking or in message mode, and a missing handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "temporary_file.h"
#include "transcript.h"

namespace {

// The build names the program by its path on the Unix side, which Wine shows as drive Z:.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:";
  for (const char c : path) windows += c == '/' ? '\\' : c;
  return windows;
}

// A name that no other test's pipe or process has: `count` tells this test's apart.
std::string UniqueName(unsigned long long count) {
  std::string name = "objects2d-launch-";
  name += std::to_string(GetCurrentProcessId());
  name += '-';
  name += std::to_string(count);
  return name;
}

HANDLE Inheritable(HANDLE handle) {
  EXPECT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  return handle;
}

// A named pipe of this test's own, both ends: the server's for the program, which gets the
// mode asked for, and the client's for the test, in the default one. It holds `size` bytes.
struct NamedPipe {
  NamedPipe(DWORD mode, bool program_writes, DWORD size = 128) {
    static int made = 0;
    const std::string name = "\\\\.\\pipe\\" + UniqueName(++made);
    program = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, mode, 1, size, size, 0, nullptr);
    EXPECT_NE(program, INVALID_HANDLE_VALUE) << GetLastError();
    test = CreateFileA(name.c_str(), program_writes ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(test, INVALID_HANDLE_VALUE) << GetLastError();
    Inheritable(program);
  }
  ~NamedPipe() {
    CloseHandle(program);
    CloseHandle(test);
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  // The program's end's mode, as GetNamedPipeHandleState tells it.
  DWORD ProgramMode() const {
    DWORD state = 0;
    EXPECT_TRUE(GetNamedPipeHandleStateA(program, &state, nullptr, nullptr, nullptr, nullptr, 0))
        << GetLastError();
    return state;
  }

  HANDLE program = INVALID_HANDLE_VALUE;
  HANDLE test = INVALID_HANDLE_VALUE;
};

// An anonymous pipe whose one end the program inherits.
struct AnonymousPipe {
  explicit AnonymousPipe(bool program_writes) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    program = Inheritable(program_writes ? write : read);
    test = program_writes ? read : write;
  }
  ~AnonymousPipe() {
    CloseProgramEnd();
    CloseTestEnd();
  }
  AnonymousPipe(const AnonymousPipe&) = delete;
  AnonymousPipe& operator=(const AnonymousPipe&) = delete;
  // Once the program has its copy: so that its end of the pipe closes when it exits.
  void CloseProgramEnd() { Close(program); }
  void CloseTestEnd() { Close(test); }

  HANDLE program = nullptr;
  HANDLE test = nullptr;

 private:
  static void Close(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }
};

// Reads until `size` bytes have come or the pipe or file has ended.
std::string ReadUpTo(HANDLE handle, std::size_t size) {
  std::string data;
  char buffer[512];
  DWORD count = 0;
  while (data.size() < size &&
         ReadFile(handle, buffer, static_cast<DWORD>(std::min(sizeof buffer, size - data.size())),
                  &count, nullptr) &&
         count > 0) {
    data.append(buffer, count);
  }
  return data;
}

// How the program is started: which executable, with which plan of the seam's faults (the test
// build's OBJECTS2D_SEAM_FAULTS), and whether its standard error is its standard output's handle.
struct Start {
  const char* program = OBJECTS2D_PROGRAM;
  const char* seam_faults = nullptr;
  bool error_is_output = false;
};

// The program, running on the given standard input and output, its standard error a pipe
// unless the start gives it the output's handle.
class Program {
 public:
  // The program ignores its arguments; the marker among them finds its process among Wine's.
  Program(HANDLE input, HANDLE output, const Start& start = {})
      : err_(true), marker_(UniqueName(GetTickCount64())) {
    std::string command = '"' + WindowsPath(start.program);
    command += "\" ";
    command += marker_;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = start.error_is_output ? output : err_.program;
    PROCESS_INFORMATION info{};
    SetEnvironmentVariableA("OBJECTS2D_SEAM_FAULTS", start.seam_faults);
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info) != 0;
    SetEnvironmentVariableA("OBJECTS2D_SEAM_FAULTS", nullptr);
    EXPECT_TRUE(started) << command << ": " << GetLastError();
    err_.CloseProgramEnd();
    if (!started) return;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  ~Program() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

  // Whether it is still running after `milliseconds`: it waited rather than ended.
  bool StillRunningAfter(DWORD milliseconds) const {
    return process_ != nullptr && WaitForSingleObject(process_, milliseconds) == WAIT_TIMEOUT;
  }

  // Its exit status, once it has ended (within a minute).
  DWORD Status() const {
    DWORD status = 259;
    if (process_ != nullptr && WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_, &status);
    }
    return status;
  }

  std::string Err() { return ReadUpTo(err_.test, 4096); }

  // The processor time it has used so far, in clock ticks, from Wine's process on the Unix
  // side (GetProcessTimes of another process says nothing under Wine); -1 if not found.
  long CpuTicks() {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    long ticks = -1;
    do {
      const std::string dir = std::string("Z:\\proc\\") + found.cFileName;
      if (found.cFileName[0] < '1' || found.cFileName[0] > '9') continue;
      if (ReadFileText(dir + "\\cmdline").find(marker_) == std::string::npos) continue;
      const std::string stat = ReadFileText(dir + "\\stat");
      // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
      const std::size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      long utime = 0;
      long stime = 0;
      if (std::sscanf(stat.c_str() + name_end + 1,
                      " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                      &stime) == 2) {
        ticks = utime + stime;
      }
    } while (ticks < 0 && FindNextFileA(search, &found));
    FindClose(search);
    return ticks;
  }

 private:
  static std::string ReadFileText(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text = ReadUpTo(file, 4096);
    CloseHandle(file);
    return text;
  }

  AnonymousPipe err_;
  std::string marker_;
  HANDLE process_ = nullptr;
};

// While the program waits, it uses next to no processor time: a tenth of the time it waits.
void ExpectWaitsAsleep(Program& program) {
  const long before = program.CpuTicks();
  ASSERT_GE(before, 0) << "the program's process was not found under /proc";
  EXPECT_TRUE(program.StillRunningAfter(500)) << "the program did not wait";
  const long after = program.CpuTicks();
  EXPECT_LE(after - before, 5) << "the program spun while it waited";
}

// Everything the program writes to `pipe` until it ends, read as it comes: the test's end of a
// named pipe does not end while the test holds the program's end.
std::string ReadWhileRunning(const Program& program, HANDLE pipe) {
  std::string seen;
  for (;;) {
    DWORD available = 0;
    const bool running = program.Running();
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      seen += ReadUpTo(pipe, available);
    } else if (running) {
      Sleep(10);
    } else {
      break;
    }
  }
  return seen;
}

TEST(NonBlockingPipeTest, OutputToAFullPipeWaitsForTheReader) {
  NamedPipe out(PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, true);
  AnonymousPipe in(false);
  in.CloseTestEnd();
  Program program(in.program, out.program);
  // The run has its input ended from the start; it stops only where the pipe, which holds 128
  // bytes, is full.
  DWORD available = 0;
  while (program.Running() && PeekNamedPipe(out.test, nullptr, 0, nullptr, &available, nullptr) &&
         available < 128) {
    Sleep(10);
  }
  ExpectWaitsAsleep(program);
  EXPECT_EQ(out.ProgramMode(), static_cast<DWORD>(PIPE_NOWAIT));
  EXPECT_EQ(ReadWhileRunning(program, out.test), transcript::Text());
  EXPECT_EQ(program.Status(), 0U);
  EXPECT_EQ(program.Err(), "");
  EXPECT_EQ(out.ProgramMode(), static_cast<DWORD>(PIPE_NOWAIT));
}

TEST(NonBlockingPipeTest, PausesWaitForLinesThatComeLate) {
  NamedPipe in(PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, false);
  AnonymousPipe out(true);
  Program program(in.program, out.program);
  out.CloseProgramEnd();
  // The first block of output comes before the first pause.
  std::string seen = ReadUpTo(out.test, 128);
  ASSERT_EQ(seen, transcript::Text().substr(0, 128));
  ExpectWaitsAsleep(program);
  EXPECT_EQ(in.ProgramMode(), static_cast<DWORD>(PIPE_NOWAIT));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(in.test, "\n\n\n\n", 4, &written, nullptr));
  seen += ReadUpTo(out.test, transcript::Text().size());
  EXPECT_EQ(seen, transcript::Text());
  EXPECT_EQ(program.Status(), 0U);
  EXPECT_EQ(program.Err(), "");
  EXPECT_EQ(in.ProgramMode(), static_cast<DWORD>(PIPE_NOWAIT));
}

// A message longer than a read's 128 bytes comes in parts, each a successful read, and an empty
// message is no end of input (a broken pipe is): the messages serve three pauses, and the fourth
// waits, asleep, for a fourth.
TEST(MessagePipeTest, MessagesServeOnePauseEachAndAnEmptyOneNone) {
  const std::string line = std::string(199, 'x') + "\n";
  const struct {
    const char* what;
    std::vector<std::string> messages;
  } cases[] = {
      {"messages longer than a block", {line, line, line}},
      {"an empty message first", {"", "\n", "\n", "\n"}},
  };
  for (const auto& c : cases) {
    NamedPipe in(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, false, 4096);
    AnonymousPipe out(true);
    DWORD written = 0;
    for (const std::string& message : c.messages) {
      ASSERT_TRUE(
          WriteFile(in.test, message.data(), static_cast<DWORD>(message.size()), &written, nullptr))
          << c.what;
    }
    Program program(in.program, out.program);
    out.CloseProgramEnd();
    // Before the fourth pause: every line, in 128-byte blocks but the last.
    std::string seen = ReadUpTo(out.test, 384);
    ASSERT_EQ(seen, transcript::Text().substr(0, 384)) << c.what;
    ExpectWaitsAsleep(program);
    ASSERT_TRUE(
        WriteFile(in.test, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    seen += ReadUpTo(out.test, transcript::Text().size());
    EXPECT_EQ(seen, transcript::Text()) << c.what;
    EXPECT_EQ(program.Status(), 0U) << c.what;
    EXPECT_EQ(program.Err(), "") << c.what;
  }
}

// Standard output and standard error given as one handle (as a parent that joins them may): the
// close of standard output leaves it to standard error, so that the report of a failed close
// (here the test build's, whose close of standard output says 112) follows the transcript; the
// process's end closes it, which ends the pipe.
TEST(SharedOutputTest, AFailedCloseIsReportedThroughTheHandleThatErrorShares) {
  const struct {
    Start start;
    DWORD status;
    std::string report;  // its address, which differs from build to build, as #s
  } cases[] = {
      {{OBJECTS2D_PROGRAM, nullptr, true}, 0, ""},
      {{OBJECTS2D_SEAM_PROGRAM, "close-output:1:112", true},
       1,
       "Exception EInOutError in module objects2d_seam_faults.exe at ########.\r\n"
       "I/O error 112.\r\n\r\n"},
  };
  for (const auto& c : cases) {
    AnonymousPipe in(false);
    in.CloseTestEnd();
    AnonymousPipe out(true);
    Program program(in.program, out.program, c.start);
    out.CloseProgramEnd();
    const std::string seen = ReadUpTo(out.test, 4096);
    EXPECT_EQ(program.Status(), c.status) << c.start.program;
    EXPECT_EQ(seen.substr(0, transcript::Text().size()), transcript::Text()) << c.start.program;
    std::string report = seen.substr(std::min(seen.size(), transcript::Text().size()));
    if (const std::size_t at = report.find(" at "); at != std::string::npos) {
      report.replace(at + 4, 8, "########");
    }
    EXPECT_EQ(report, c.report) << c.start.program;
  }
}

// A parent may keep the program from closing its standard output (or close it itself): the run
// is complete once every byte is written, whether the handle then closes or not.
TEST(ProtectedOutputTest, OutputThatMayNotBeClosedEndsACompleteRun) {
  const HANDLE file = TemporaryFile(GENERIC_READ | GENERIC_WRITE, true);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  AnonymousPipe pipe(true);
  const struct {
    const char* what;
    HANDLE output;
  } cases[] = {{"pipe", pipe.program}, {"disk file", file}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetHandleInformation(c.output, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                     HANDLE_FLAG_PROTECT_FROM_CLOSE));
    AnonymousPipe in(false);
    in.CloseTestEnd();
    Program program(in.program, c.output);
    ASSERT_TRUE(SetHandleInformation(c.output, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    if (c.output == pipe.program) pipe.CloseProgramEnd();
    EXPECT_EQ(program.Status(), 0U) << c.what;
    EXPECT_EQ(program.Err(), "") << c.what;
    if (c.output == file) SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    EXPECT_EQ(ReadUpTo(c.output == file ? file : pipe.test, transcript::Text().size() + 1),
              transcript::Text())
        << c.what;
  }
  CloseHandle(file);
}

// The first position line fails in one statement whatever fails it: one address in the report.
TEST(FirstStatementTest, NoOutputHandleAndAFullDeviceFailAtOneAddress) {
  const HANDLE full = Inheritable(CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(full, INVALID_HANDLE_VALUE) << GetLastError();
  const struct {
    HANDLE output;
    const char* message;
  } cases[] = {{nullptr, "I/O error 105."}, {full, "I/O error 112."}};
  std::string addresses[2];
  for (int i = 0; i < 2; ++i) {
    AnonymousPipe in(false);
    in.CloseTestEnd();
    Program program(in.program, cases[i].output);
    EXPECT_EQ(program.Status(), 1U) << cases[i].message;
    const std::string err = program.Err();
    const std::string head = "Exception EInOutError in module objects2d.exe at ";
    ASSERT_EQ(err.substr(0, head.size()), head) << err;
    addresses[i] = err.substr(head.size(), 8);
    EXPECT_EQ(err.substr(head.size() + 8), std::string(".\r\n") + cases[i].message + "\r\n\r\n");
  }
  EXPECT_EQ(addresses[0], addresses[1]);
  CloseHandle(full);
}

}  // namespace
