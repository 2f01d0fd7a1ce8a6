// The built executables, run as a user or a script runs them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "expect.h"
#include "transcript.h"

namespace {

using e2e::BaseName;
using e2e::ExpectReport;
using e2e::kClosed;
using e2e::kOwnPipe;
using e2e::Outcome;
using e2e::Slurp;
using e2e::TempDir;
using transcript::LinesBeforePause;
using namespace std::chrono_literals;

const std::string kProgram = OBJECTS2D_PROGRAM;
const std::string kFaultsProgram = OBJECTS2D_FAULTS_PROGRAM;
const std::string& kTranscript = transcript::Text();

std::string ExpectIoReport(const Outcome& outcome, const std::string& message,
                           const std::string& module = BaseName(kProgram)) {
  EXPECT_EQ(outcome.exit_code, 1);
  return ExpectReport(outcome.err, module, "EInOutError", message);
}

void SetNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }
bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Input that ends lets the run finish: the whole transcript and status 0, whatever standard
// input and output are.
struct InputCase {
  const char* name;
  std::string input;
};
enum class Side { Pipe, File };

void PrintTo(const InputCase& input_case, std::ostream* out) { *out << input_case.name; }
void PrintTo(Side side, std::ostream* out) { *out << (side == Side::Pipe ? "Pipe" : "File"); }

using FinishedRun = std::tuple<InputCase, Side, Side>;

class FinishedInputTest : public ::testing::TestWithParam<FinishedRun> {};

TEST_P(FinishedInputTest, WritesTheTranscriptAndExitsZero) {
  const auto& [input_case, input_side, output_side] = GetParam();
  TempDir dir;
  const int input = input_side == Side::Pipe
                        ? kOwnPipe
                        : open(dir.File("in", input_case.input).c_str(), O_RDONLY);
  const std::string out_path = dir.File("out");
  const int output = output_side == Side::Pipe ? kOwnPipe : open(out_path.c_str(), O_WRONLY);
  e2e::Session session(kProgram, {.streams = {input, output, kOwnPipe}});
  if (input_side == Side::File) close(input);
  if (output_side == Side::File) close(output);
  const Outcome outcome = session.Finish(input_case.input);

  EXPECT_EQ(output_side == Side::Pipe ? outcome.out : Slurp(out_path), kTranscript);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FinishedInputTest,
    ::testing::Combine(::testing::Values(InputCase{"Empty", ""},
                                         InputCase{"FourEnters", "\n\n\n\n"},
                                         InputCase{"FourCrLfs", "\r\n\r\n\r\n\r\n"},
                                         InputCase{"MoreLinesThanPauses", "a\nb\nc\nd\ne\nf\n"},
                                         InputCase{"OneLineOfText", "some text\n"},
                                         InputCase{"LineThenCtrlZ", std::string("\n\x1a\n", 3)},
                                         InputCase{"CtrlZFirst", std::string("\x1a", 1)},
                                         InputCase{"LoneCrs", "\r\r\r\r"},
                                         InputCase{"BinaryBytes", {"\0\xff\x7f\r", 4}}),
                       ::testing::Values(Side::Pipe, Side::File),
                       ::testing::Values(Side::Pipe, Side::File)),
    [](const ::testing::TestParamInfo<FinishedRun>& info) {
      return ::testing::PrintToString(std::get<0>(info.param)) + "From" +
             ::testing::PrintToString(std::get<1>(info.param)) + "To" +
             ::testing::PrintToString(std::get<2>(info.param));
    });

TEST(TranscriptTest, ArgumentsAndEnvironmentAreIgnored) {
  const Outcome outcome = e2e::Run(kProgram, {.streams = {kOwnPipe, kOwnPipe, kClosed},
                                              .argv = {kProgram, "--help", "-v", "x"},
                                              .environment = {"LANG=cs_CZ.UTF-8", "COLUMNS=3"}});
  EXPECT_EQ(outcome.out, kTranscript);
  EXPECT_EQ(outcome.exit_code, 0);
}

struct OpenInputCase {
  const char* name;
  std::string input;
  std::size_t written_while_waiting;  // through a pipe, whole blocks of 128 only
};

void PrintTo(const OpenInputCase& open_case, std::ostream* out) { *out << open_case.name; }

class OpenInputTest : public ::testing::TestWithParam<OpenInputCase> {};

// While the input stays open the run waits at the pause that its lines do not reach; when the
// input ends, the rest follows.
TEST_P(OpenInputTest, WaitsAtThePauseTheLinesDoNotReach) {
  e2e::Session session(kProgram, {.streams = {kOwnPipe, kOwnPipe, kClosed}});
  e2e::WriteAll(session.in.write, GetParam().input);

  const std::size_t expected = GetParam().written_while_waiting;
  std::string seen = e2e::ReadUpTo(session.out.read, expected, 5s);
  EXPECT_TRUE(session.child.WaitUntilAsleep()) << "the run did not wait";
  // Asleep in its pause, it has written all that comes before it.
  seen += e2e::ReadUpTo(session.out.read, 1, 0ms);
  EXPECT_EQ(seen, kTranscript.substr(0, expected));
  EXPECT_TRUE(session.child.Running()) << "the run did not wait";

  const Outcome rest = session.Finish();
  EXPECT_EQ(seen + rest.out, kTranscript);
  EXPECT_EQ(rest.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OpenInputTest,
    ::testing::Values(OpenInputCase{"NothingYet", "", 128}, OpenInputCase{"OneLine", "\n", 256},
                      OpenInputCase{"ThreeLinesWaitAtTheFourthPause", "\n\n\n", 384},
                      OpenInputCase{"LoneCrsEndNoPause", "\r\r\r\r", 128},
                      OpenInputCase{"CrWaitsForItsNextByte", "\n\r", 256}),
    [](const ::testing::TestParamInfo<OpenInputCase>& info) { return info.param.name; });

// Whether the console is blocking or was left non-blocking by another program.
class ConsoleModeTest : public ::testing::TestWithParam<bool> {};

// On a terminal each statement shows at once: the lines of an object are there while its
// pause waits, and each of the four pauses waits for Enter. A terminal left non-blocking by
// another program is waited on just the same, and keeps its flags.
TEST_P(ConsoleModeTest, ShowsEachObjectBeforeItsPauseAndWaitsAtEachOfTheFour) {
  const bool non_blocking = GetParam();
  e2e::Terminal terminal;
  if (non_blocking) SetNonBlocking(terminal.slave);
  e2e::Session session(kProgram, {.streams = {terminal.slave, terminal.slave, kClosed}});

  std::string seen;
  for (int pause = 1; pause <= 4; ++pause) {
    const std::string expected = LinesBeforePause(pause);
    seen += e2e::ReadUpTo(terminal.master, expected.size() - seen.size(), 5s);
    EXPECT_EQ(seen, expected) << "before pause " << pause;
    EXPECT_TRUE(session.child.WaitUntilAsleep()) << "pause " << pause << " did not wait";
    EXPECT_TRUE(session.child.Running()) << "pause " << pause << " did not wait";
    e2e::WriteAll(terminal.master, "\n");
  }
  EXPECT_EQ(session.Finish().exit_code, 0);
  EXPECT_EQ(IsNonBlocking(terminal.slave), non_blocking);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ConsoleModeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

// Ctrl-C, or any SIGINT, while the run waits: the program has no handler of its own and ends
// by the signal.
TEST(SignalTest, InterruptDuringAPauseEndsTheRunTheDefaultWay) {
  e2e::Session session(kProgram, {.streams = {kOwnPipe, kOwnPipe, kClosed}});
  ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
  ASSERT_TRUE(session.child.WaitUntilAsleep());  // at its first pause
  ASSERT_TRUE(session.child.Running());
  kill(session.child.Pid(), SIGINT);
  const auto exit = session.child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(WIFSIGNALED(*exit));
  EXPECT_EQ(WTERMSIG(*exit), SIGINT);
}

// A terminal that hangs up while the run waits: the read fails with the system's EIO, which
// on Linux is no "File access denied".
TEST(ConsoleTest, HangupDuringAPauseReportsTheSystemsNumber) {
  e2e::Terminal terminal;
  e2e::Session session(kProgram, {.streams = {terminal.slave, kOwnPipe, kOwnPipe}});
  terminal.CloseSlave();
  ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
  // Hung up while the read waits; a read begun after it would find the end of input.
  ASSERT_TRUE(session.child.WaitUntilAsleep());
  terminal.CloseMaster();
  const Outcome outcome = session.Finish();
  EXPECT_EQ(outcome.out, LinesBeforePause(1).substr(128));
  ExpectIoReport(outcome, "I/O error 5\\.");
}

enum class In { DevNull, Closed, Directory };
enum class Out { Pipe, Closed, DevFull, PipeWithoutReader, File };

struct FailureCase {
  const char* name;
  In in;
  Out out;
  long file_size_limit;  // of a File, in bytes; -1 for none
  const char* message;
  std::string written;  // what standard output holds, where the test can read it
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// Standard input and output that fail the run: closed, unreadable, full or limited.
class FailingStreamTest : public ::testing::TestWithParam<FailureCase> {};

// A failed read or write ends the run there: exactly one report with the number that the
// failure carries, status 1, and standard output holds what was written before it.
TEST_P(FailingStreamTest, ReportsTheFailureAndKeepsWhatWentBefore) {
  const FailureCase& failure = GetParam();
  TempDir dir;
  const int input = failure.in == In::DevNull     ? open("/dev/null", O_RDONLY)
                    : failure.in == In::Directory ? open("/", O_RDONLY | O_DIRECTORY)
                                                  : -1;
  e2e::Pipe out;
  const std::string out_path = dir.File("out");
  int output = -1;
  switch (failure.out) {
    case Out::Pipe:
      output = out.write;
      break;
    case Out::Closed:
      break;
    case Out::DevFull:
      output = open("/dev/full", O_WRONLY);
      break;
    case Out::PipeWithoutReader:
      out.CloseRead();
      output = out.write;
      break;
    case Out::File:
      output = open(out_path.c_str(), O_WRONLY);
      break;
  }
  std::vector<std::string> argv;
  std::string program = kProgram;
  if (failure.file_size_limit >= 0) {
    program = "/usr/bin/prlimit";
    argv = {program, "--fsize=" + std::to_string(failure.file_size_limit), kProgram};
  }
  const Outcome outcome = e2e::Run(program, {.streams = {input, output, kOwnPipe}, .argv = argv});
  if (input >= 0) close(input);
  if (failure.out == Out::Pipe) {
    out.CloseWrite();
    EXPECT_EQ(e2e::ReadAll(out.read), failure.written);
  } else if (output >= 0 && output != out.write) {
    close(output);
  }
  if (failure.out == Out::File) {
    EXPECT_EQ(Slurp(out_path), failure.written);
  }
  ExpectIoReport(outcome, failure.message);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailingStreamTest,
    ::testing::Values(
        FailureCase{"ClosedOutputWritesNothing", In::DevNull, Out::Closed, -1, "I/O error 105\\.",
                    ""},
        FailureCase{"ClosedInputFailsTheFirstPause", In::Closed, Out::Pipe, -1, "I/O error 104\\.",
                    LinesBeforePause(1)},
        FailureCase{"UnreadableInput", In::Directory, Out::Pipe, -1, "I/O error 21\\.",
                    LinesBeforePause(1)},
        FailureCase{"FullDevice", In::DevNull, Out::DevFull, -1, "I/O error 28\\.", ""},
        FailureCase{"PipeWithoutReader", In::DevNull, Out::PipeWithoutReader, -1, "I/O error 32\\.",
                    ""},
        FailureCase{"FileSizeLimitOfNothing", In::DevNull, Out::File, 0, "I/O error 27\\.", ""},
        FailureCase{"FileSizeLimitInTheSecondBlock", In::DevNull, Out::File, 200, "I/O error 27\\.",
                    kTranscript.substr(0, 200)}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A reader that leaves before the last 100 bytes: the final write fails and says so.
TEST(FailureTest, FailedFinalWriteIsReportedNotLost) {
  e2e::Session session(kProgram);
  e2e::WriteAll(session.in.write, "\n\n\n");
  EXPECT_EQ(e2e::ReadUpTo(session.out.read, 384, 5s), kTranscript.substr(0, 384));
  session.out.CloseRead();
  const Outcome outcome = session.Finish("\n");
  EXPECT_EQ(outcome.exit_code, 1);
  ExpectReport(outcome.err, BaseName(kProgram), "EInOutError", "I/O error 32\\.");
}

// With standard output and standard error on one pipe (2>&1), what the run wrote before the
// failure comes before the report.
TEST(FailureTest, SharedOutputAndErrorKeepTheirOrder) {
  e2e::Pipe both;
  e2e::Session session(kProgram, {.streams = {kClosed, both.write, both.write}});
  both.CloseWrite();
  const std::string text = e2e::ReadAll(both.read);
  EXPECT_EQ(session.Finish().exit_code, 1);
  const std::string before = LinesBeforePause(1);
  ASSERT_EQ(text.substr(0, before.size()), before);
  ExpectReport(text.substr(before.size()), BaseName(kProgram), "EInOutError", "I/O error 104\\.");
}

// With standard error closed too, the report is lost but the status still tells.
TEST(FailureTest, ClosedErrorStillEndsWithStatusOne) {
  const int null = open("/dev/null", O_RDONLY);
  e2e::Session session(kProgram, {.streams = {null, kClosed, kClosed}});
  close(null);
  EXPECT_EQ(session.Finish().exit_code, 1);
}

struct NameCase {
  const char* name;
  std::string file_name;
  std::optional<std::string> argv0;  // none: the path it was started by
};

void PrintTo(const NameCase& name_case, std::ostream* out) { *out << name_case.name; }

// Copies of the executable under other file names, started with other argv[0]s.
class ExecutableFileNameTest : public ::testing::TestWithParam<NameCase> {};

// The report names the executable's file as the system knows it, whatever argv[0] says.
TEST_P(ExecutableFileNameTest, ReportNamesTheExecutablesFile) {
  const NameCase& name_case = GetParam();
  TempDir dir;
  const std::string copy = dir.Path() + "/" + name_case.file_name;
  std::filesystem::copy_file(kProgram, copy);
  const int null = open("/dev/null", O_RDONLY);
  const std::vector<std::string> argv =
      name_case.argv0 ? std::vector<std::string>{*name_case.argv0} : std::vector<std::string>{};
  const Outcome outcome = e2e::Run(copy, {.streams = {null, kClosed, kOwnPipe}, .argv = argv});
  close(null);
  ExpectIoReport(outcome, "I/O error 105\\.", name_case.file_name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExecutableFileNameTest,
    ::testing::Values(NameCase{"RenamedCopy", "foo", std::nullopt},
                      NameCase{"OtherArgv0", "foo", "/usr/bin/something-else"},
                      NameCase{"EmptyArgv0", "foo", ""},
                      NameCase{"LongFileName", std::string(250, 'n'), std::nullopt},
                      NameCase{"NameThatEndsLikeADeletedOne", "odd (deleted)", std::nullopt}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// An executable deleted while it runs (an upgrade during a pause) is still named plainly.
TEST(ModuleNameTest, DeletedExecutableIsNamedWithoutTheSystemsMark) {
  TempDir dir;
  const std::string copy = dir.Path() + "/gone2d";
  std::filesystem::copy_file(kProgram, copy);
  e2e::Session session(copy);
  ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
  std::filesystem::remove(copy);
  session.out.CloseRead();
  const Outcome outcome = session.Finish();
  EXPECT_EQ(outcome.exit_code, 1);
  ExpectReport(outcome.err, "gone2d", "EInOutError", "I/O error 32\\.");
}

// Started through a link, the program is named by the file it runs; without /proc (here a
// mount namespace hides it), by the last part of argv[0].
TEST(ModuleNameTest, WithoutProcTheNameComesFromArgv0) {
#ifdef OBJECTS2D_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes need /proc";
#endif
  TempDir dir;
  const std::string link = dir.Path() + "/alias2d";
  std::filesystem::create_symlink(kProgram, link);
  const int null = open("/dev/null", O_RDONLY);
  ExpectIoReport(e2e::Run(link, {.streams = {null, kClosed, kOwnPipe}}), "I/O error 105\\.",
                 BaseName(kProgram));
  // A user namespace lets anyone make the mount namespace; root needs none, and in a chroot
  // may not make one.
  const std::string namespaces = geteuid() == 0 ? "-m" : "-rm";
  const Outcome hidden =
      e2e::Run("/usr/bin/unshare", {.streams = {null, kClosed, kOwnPipe},
                                    .argv = {"unshare", namespaces, "sh", "-c",
                                             "mount -t tmpfs none /proc && exec \"$0\"", link}});
  close(null);
  if (hidden.err.rfind("unshare: ", 0) == 0) GTEST_SKIP() << hidden.err;
  ExpectIoReport(hidden, "I/O error 105\\.", "alias2d");
}

// A long line without a line end is read block by block: memory does not grow with it.
TEST(BadInputTest, HugeLineIsConsumedInTheMemoryOfAnEmptyOne) {
  long peak_kib[2] = {};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "empty input" : "64 MiB line");
    e2e::Session session(kProgram, {.streams = {kOwnPipe, kOwnPipe, kClosed}});
    if (run == 1) {
      const std::string block(1 << 16, 'x');
      for (int i = 0; i < 1024; ++i) e2e::WriteAll(session.in.write, block);  // 64 MiB
    }
    // Waiting at the first pause, after everything written so far has been read.
    ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
    ASSERT_TRUE(session.child.WaitUntilAsleep());
    peak_kib[run] = session.child.PeakResidentKib();
    const Outcome rest = session.Finish();
    EXPECT_EQ(rest.out, kTranscript.substr(128));
    EXPECT_EQ(rest.exit_code, 0);
  }
  EXPECT_GT(peak_kib[0], 0);
  // 64 MiB in, under 1 MiB more: anything kept of even two bytes a read would show. The
  // sanitizers' runtimes alone move the peak by about a hundred KiB.
  EXPECT_LE(peak_kib[1], peak_kib[0] + 1024) << "empty input: " << peak_kib[0] << " KiB";
}

// The system calls of a whole run, as the test build logs them, and the run's outcome.
struct Traced {
  std::vector<std::string> calls;
  Outcome outcome;
};

// The calls logged in `trace`.
std::vector<std::string> TracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream lines(Slurp(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  return calls;
}

// The calls to `call` (read0, write1) among `calls`.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& call) {
  std::vector<std::string> chosen;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(chosen),
               [&call](const std::string& line) { return line.rfind(call + " ", 0) == 0; });
  return chosen;
}

Traced Trace(int input, int output, const std::string& faults = "") {
  TempDir dir;
  const std::string trace = dir.File("trace");
  std::vector<std::string> environment{"OBJECTS2D_TRACE=" + trace};
  if (!faults.empty()) environment.push_back("OBJECTS2D_FAULTS=" + faults);
  Traced traced;
  traced.outcome =
      e2e::Run(kFaultsProgram, {.streams = {input, output, kOwnPipe}, .environment = environment});
  traced.calls = TracedCalls(trace);
  return traced;
}

Traced Trace(const std::string& input, int output, const std::string& faults = "") {
  TempDir dir;
  const int in = open(dir.File("in", input).c_str(), O_RDONLY);
  Traced traced = Trace(in, output, faults);
  close(in);
  return traced;
}

TEST(SystemCallTest, ThroughAPipeTheTranscriptGoesOutInFourWrites) {
  const Traced traced = Trace("\n\n\n\n", kOwnPipe);
  EXPECT_EQ(traced.outcome.out, kTranscript);
  EXPECT_EQ(traced.outcome.exit_code, 0);
  EXPECT_EQ(traced.calls,
            (std::vector<std::string>{"write1 128 128", "read0 128 4", "write1 128 128",
                                      "write1 128 128", "write1 100 100"}));
}

class CharacterDeviceTest : public ::testing::TestWithParam<const char*> {};

// Every character device is a console, a terminal or not: each statement is one write.
TEST_P(CharacterDeviceTest, EachStatementIsOneWrite) {
  e2e::Terminal terminal;
  const bool is_terminal = std::string(GetParam()) == "Terminal";
  const int output = is_terminal ? terminal.slave : open("/dev/null", O_WRONLY);
  const Traced traced = Trace("", output);
  if (!is_terminal) close(output);
  std::vector<std::string> expected;
  int line_end = 0;
  for (const std::string& statement : transcript::Statements()) {
    const std::string size = std::to_string(statement.size());
    expected.push_back(std::string("write1 ").append(size).append(" ").append(size));
    if (statement.back() == '\n' && ++line_end == 4) expected.push_back("read0 128 0");
  }
  EXPECT_EQ(traced.calls, expected);
  EXPECT_EQ(traced.outcome.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, CharacterDeviceTest, ::testing::Values("Terminal", "DevNull"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A disk that fills at the last write: the report, not a silent success.
TEST(SystemCallTest, FinalWriteRefusedByAFullDiskIsReported) {
  const Traced traced = Trace("", kOwnPipe, "write1:4:ENOSPC");
  EXPECT_EQ(traced.outcome.out, kTranscript.substr(0, 384));
  EXPECT_EQ(Only(traced.calls, "write1"),
            (std::vector<std::string>{"write1 128 128", "write1 128 128", "write1 128 128",
                                      "write1 100 -28"}));
  ExpectIoReport(traced.outcome, "I/O error 28\\.", BaseName(kFaultsProgram));
}

// Interrupted calls are made again, and so are those a non-blocking descriptor turned away
// (here on a regular file, which is always ready): the run goes on as if nothing happened.
TEST(SystemCallTest, InterruptedPartialAndTurnedAwayCallsAreContinued) {
  for (const char* faults : {"write1:2:EINTR", "write1:1:partial,write1:3:partial", "read0:1:EINTR",
                             "write1:1:EAGAIN", "read0:1:EAGAIN"}) {
    const Traced traced = Trace("\n\n\n\n", kOwnPipe, faults);
    EXPECT_EQ(traced.outcome.out, kTranscript) << faults;
    EXPECT_EQ(traced.outcome.exit_code, 0) << faults;
    EXPECT_EQ(traced.outcome.err, "") << faults;
  }
}

TEST(SystemCallTest, WriteThatMakesNoProgressIsDiskFull) {
  const int null = open("/dev/null", O_RDONLY);
  const Outcome outcome = e2e::Run(
      kFaultsProgram,
      {.streams = {null, kOwnPipe, kOwnPipe}, .environment = {"OBJECTS2D_FAULTS=write1:2:zero"}});
  close(null);
  ExpectIoReport(outcome, "Disk full\\.", BaseName(kFaultsProgram));
}

// Standard input left non-blocking and empty: the pause waits for its line, without a busy
// loop and without touching the descriptor's flags.
TEST(NonBlockingTest, EmptyInputPipeIsWaitedOn) {
  TempDir dir;
  const std::string trace = dir.File("trace");
  e2e::Pipe in;
  SetNonBlocking(in.read);
  e2e::Session session(kFaultsProgram, {.streams = {in.read, kOwnPipe, kClosed},
                                        .environment = {"OBJECTS2D_TRACE=" + trace}});
  ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
  EXPECT_TRUE(session.child.WaitUntilAsleep()) << "the pause did not wait";
  EXPECT_TRUE(session.child.Running()) << "the pause did not wait";
  e2e::WriteAll(in.write, "\n\n\n\n");
  const Outcome rest = session.Finish();
  EXPECT_EQ(rest.out, kTranscript.substr(128));
  EXPECT_EQ(rest.exit_code, 0);
  EXPECT_TRUE(IsNonBlocking(in.read));
  EXPECT_EQ(Only(TracedCalls(trace), "read0"),
            (std::vector<std::string>{"read0 128 -11", "read0 128 4"}));
}

// Standard output on a non-blocking pipe that is full for a moment: the run waits until the
// reader drains it and loses no byte.
TEST(NonBlockingTest, FullOutputPipeIsWaitedOn) {
  TempDir dir;
  const std::string trace = dir.File("trace");
  e2e::Pipe out;
  SetNonBlocking(out.write);
  std::size_t filled = 0;
  const std::string block(4096, 'f');
  for (ssize_t count; (count = write(out.write, block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  const int null = open("/dev/null", O_RDONLY);
  e2e::Session session(kFaultsProgram, {.streams = {null, out.write, kClosed},
                                        .environment = {"OBJECTS2D_TRACE=" + trace}});
  close(null);
  EXPECT_TRUE(session.child.WaitUntilAsleep()) << "the run did not wait for the full pipe";
  EXPECT_TRUE(session.child.Running()) << "the run did not wait for the full pipe";
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), std::string(filled, 'f') + kTranscript);
  EXPECT_EQ(session.Finish().exit_code, 0);
  EXPECT_EQ(Only(TracedCalls(trace), "write1"),
            (std::vector<std::string>{"write1 128 -11", "write1 128 128", "write1 128 128",
                                      "write1 128 128", "write1 100 100"}));
}

}  // namespace
