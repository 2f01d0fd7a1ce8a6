// The built executables, run as a user or a script runs them.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

enum class In { DevNull, Closed, Directory, EventFd, Epoll };
enum class Out { Pipe, Closed, DevFull, PipeWithoutReader, File, EventFd, Epoll };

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
  // An eventfd and an epoll descriptor have no file type.
  const int input = failure.in == In::DevNull     ? open("/dev/null", O_RDONLY)
                    : failure.in == In::Directory ? open("/", O_RDONLY | O_DIRECTORY)
                    : failure.in == In::EventFd   ? eventfd(0, EFD_CLOEXEC)
                    : failure.in == In::Epoll     ? epoll_create1(EPOLL_CLOEXEC)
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
    case Out::EventFd:
      output = eventfd(0, EFD_CLOEXEC);
      break;
    case Out::Epoll:
      output = epoll_create1(EPOLL_CLOEXEC);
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
        FailureCase{"EventFdInputIsNotOpen", In::EventFd, Out::Pipe, -1, "I/O error 104\\.",
                    LinesBeforePause(1)},
        FailureCase{"EpollInputIsNotOpen", In::Epoll, Out::Pipe, -1, "I/O error 104\\.",
                    LinesBeforePause(1)},
        FailureCase{"EventFdOutputIsNotOpen", In::DevNull, Out::EventFd, -1, "I/O error 105\\.",
                    ""},
        FailureCase{"EpollOutputIsNotOpen", In::DevNull, Out::Epoll, -1, "I/O error 105\\.", ""},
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

// An executable deleted while it runs (an upgrade during a pause) is still named plainly, even
// when another file now has the name that the system gives the deleted one.
TEST(ModuleNameTest, DeletedExecutableIsNamedWithoutTheSystemsMark) {
  for (const bool impostor : {false, true}) {
    SCOPED_TRACE(impostor ? "another file named as the deleted one" : "deleted");
    TempDir dir;
    const std::string copy = dir.Path() + "/gone2d";
    std::filesystem::copy_file(kProgram, copy);
    e2e::Session session(copy);
    ASSERT_EQ(e2e::ReadUpTo(session.out.read, 128, 5s).size(), 128U);
    std::filesystem::remove(copy);
    if (impostor) dir.File("gone2d (deleted)", "not the program");
    session.out.CloseRead();
    const Outcome outcome = session.Finish();
    EXPECT_EQ(outcome.exit_code, 1);
    ExpectReport(outcome.err, "gone2d", "EInOutError", "I/O error 32\\.");
  }
}

// Runs `program` with standard output closed, /proc hidden (a mount namespace covers it), and
// `argv0` as its argv[0]; nothing when the namespace cannot be made.
std::optional<Outcome> RunWithoutProc(const std::string& program, const std::string& argv0,
                                      const std::vector<std::string>& environment = {}) {
  // A user namespace lets anyone make the mount namespace; root needs none, and in a chroot
  // may not make one.
  const std::string namespaces = geteuid() == 0 ? "-m" : "-rm";
  const std::string script =
      R"(mount -t tmpfs none /proc && exec bash -c 'exec -a "$1" "$0"' "$0" "$1")";
  const int null = open("/dev/null", O_RDONLY);
  Outcome hidden = e2e::Run("/usr/bin/unshare",
                            {.streams = {null, kClosed, kOwnPipe},
                             .argv = {"unshare", namespaces, "sh", "-c", script, program, argv0},
                             .environment = environment});
  close(null);
  if (hidden.err.rfind("unshare: ", 0) == 0) return std::nullopt;
  return hidden;
}

// Started through a link, the program is named by the file it runs; without /proc, by the path
// it was started by, whatever argv[0] says, and where the system does not give that path, by the
// last part of argv[0].
TEST(ModuleNameTest, WithoutProcTheNameIsThePathItWasStartedBy) {
#ifdef OBJECTS2D_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes need /proc";
#endif
  TempDir dir;
  const std::string link = dir.Path() + "/alias2d";
  std::filesystem::create_symlink(kProgram, link);
  const int null = open("/dev/null", O_RDONLY);
  ExpectIoReport(e2e::Run(link, {.streams = {null, kClosed, kOwnPipe}}), "I/O error 105\\.",
                 BaseName(kProgram));
  close(null);
  for (const std::string& argv0 : {link, std::string("/usr/bin/something-else"), std::string()}) {
    SCOPED_TRACE("argv[0] \"" + argv0 + "\"");
    const std::optional<Outcome> hidden = RunWithoutProc(link, argv0);
    if (!hidden) GTEST_SKIP() << "no mount namespace";
    ExpectIoReport(*hidden, "I/O error 105\\.", "alias2d");
  }
  const std::string faults_link = dir.Path() + "/faults2d";
  std::filesystem::create_symlink(kFaultsProgram, faults_link);
  const std::optional<Outcome> without_path =
      RunWithoutProc(faults_link, "/usr/bin/named-by-argv0", {"OBJECTS2D_FAULTS=getauxval:1:zero"});
  ASSERT_TRUE(without_path);
  ExpectIoReport(*without_path, "I/O error 105\\.", "named-by-argv0");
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

Traced Trace(const std::string& input, int output, const std::string& faults = "",
             int input_flags = 0) {
  TempDir dir;
  const int in = open(dir.File("in", input).c_str(), O_RDONLY | input_flags);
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
                                      "write1 128 128", "write1 100 100", "close1 0 0"}));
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
  expected.push_back("close1 0 0");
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

// Interrupted calls are made again, and so are those that a non-blocking descriptor turned away
// (here a regular file, always ready, and a pipe with room): the run goes on as if nothing
// happened.
TEST(SystemCallTest, InterruptedPartialAndTurnedAwayCallsAreContinued) {
  const struct {
    const char* faults;
    bool non_blocking;  // standard input and output
  } cases[] = {{"write1:2:EINTR", false},
               {"write1:1:partial,write1:3:partial", false},
               {"read0:1:EINTR", false},
               {"write1:1:EAGAIN", true},
               {"read0:1:EAGAIN", true},
               {"write1:1:EAGAIN,write1:2:EAGAIN,read0:1:EAGAIN,read0:2:EAGAIN", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    e2e::Pipe out;  // the test's own, which it can make non-blocking
    if (c.non_blocking) SetNonBlocking(out.write);
    const Traced traced = Trace("\n\n\n\n", out.write, c.faults, c.non_blocking ? O_NONBLOCK : 0);
    out.CloseWrite();
    EXPECT_EQ(e2e::ReadAll(out.read), kTranscript);
    EXPECT_EQ(traced.outcome.exit_code, 0);
    EXPECT_EQ(traced.outcome.err, "");
  }
}

// A blocking descriptor that answers EAGAIN, as some FUSE and network file systems do, refuses
// the call: the run reports it at once, with no poll and no second try.
TEST(SystemCallTest, EagainOnABlockingDescriptorIsARefusal) {
  const struct {
    const char* faults;
    const char* call;
    std::string written;
  } cases[] = {{"write1:1:EAGAIN", "write1", ""},
               {"write1:3:EAGAIN", "write1", kTranscript.substr(0, 256)},
               {"read0:1:EAGAIN", "read0", LinesBeforePause(1)},
               {"read0:1:EAGAIN,write1:2:EAGAIN", "read0", kTranscript.substr(0, 128)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    const Traced traced = Trace("\n\n\n\n", kOwnPipe, c.faults);
    EXPECT_EQ(traced.outcome.out, c.written);
    ExpectIoReport(traced.outcome, "I/O error 11\\.", BaseName(kFaultsProgram));
    const std::vector<std::string> calls = Only(traced.calls, c.call);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(c.call) + " 128 -11"), 1);
    EXPECT_TRUE(Only(traced.calls, "poll0").empty());
    EXPECT_TRUE(Only(traced.calls, "poll1").empty());
  }
}

// A socket with a time limit on its calls is a blocking descriptor that answers EAGAIN once the
// time is up: a pause that waits longer, or a write that finds no room for as long, is refused.
TEST(SystemCallTest, SocketTimeLimitRefusesTheCallWhenItRunsOut) {
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const timeval limit{0, 20000};
    ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, reading ? SO_RCVTIMEO : SO_SNDTIMEO, &limit,
                         sizeof limit),
              0);
    if (!reading) {
      // Full: the peer reads nothing.
      const std::string block(4096, 'f');
      while (send(sockets[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
      }
    }
    const int null = open("/dev/null", O_RDWR);
    e2e::Session session(kProgram, {.streams = {reading ? sockets[0] : null,
                                                reading ? null : sockets[0], kOwnPipe}});
    close(null);
    const Outcome outcome = session.Finish();
    ExpectIoReport(outcome, "I/O error 11\\.");
    close(sockets[0]);
    close(sockets[1]);
  }
}

TEST(SystemCallTest, WriteThatStopsShortWithoutAnErrorIsDiskFull) {
  const struct {
    const char* faults;
    std::string written;
  } cases[] = {{"write1:2:zero", kTranscript.substr(0, 128)},
               {"write1:1:partial,write1:2:zero", kTranscript.substr(0, 64)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    const Traced traced = Trace("", kOwnPipe, c.faults);
    EXPECT_EQ(traced.outcome.out, c.written);
    ExpectIoReport(traced.outcome, "Disk full\\.", BaseName(kFaultsProgram));
  }
}

// Standard output is closed at the end, and a close that fails (a file system that reports a
// lost write only there) is reported at the end of the run, where the last write is. On the
// failure path the stream is closed too, once, and a failed close changes nothing.
TEST(SystemCallTest, FailedCloseOfOutputIsReportedAtTheEndOfTheRun) {
  const struct {
    const char* faults;
    const char* message;
    std::string written;
  } cases[] = {{"close1:1:EIO", "I/O error 5\\.", kTranscript},
               {"close1:1:ENOSPC", "I/O error 28\\.", kTranscript},
               {"write1:4:ENOSPC", "I/O error 28\\.", kTranscript.substr(0, 384)},
               {"write1:4:ENOSPC,close1:1:EIO", "I/O error 28\\.", kTranscript.substr(0, 384)},
               {"read0:1:EIO,close1:1:EBADF", "I/O error 5\\.", LinesBeforePause(1)}};
  std::vector<std::string> at_the_end;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    TempDir dir;
    const std::string out_path = dir.File("out");
    const int out = open(out_path.c_str(), O_WRONLY);
    const Traced traced = Trace("", out, c.faults);
    close(out);
    EXPECT_EQ(Slurp(out_path), c.written);
    const std::string at = ExpectIoReport(traced.outcome, c.message, BaseName(kFaultsProgram));
    EXPECT_EQ(Only(traced.calls, "close1").size(), 1U);
    if (std::string(c.faults).rfind("read0", 0) != 0) at_the_end.push_back(at);
  }
  for (const std::string& at : at_the_end) {
    EXPECT_EQ(e2e::FunctionAt(kFaultsProgram, at), "runtime::Run(void (*)())") << at;
    EXPECT_EQ(at, at_the_end.front());
  }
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

// A non-blocking descriptor that cannot be waited on by poll, or that poll finds ready and that
// turns the call away all the same, is tried again after a nap: the run sleeps between tries,
// never spins, and goes on once the descriptor is ready. A poll that fails is neither taken as
// the end of input nor as a refusal.
struct RetryCase {
  const char* name;
  bool output_waits;    // else the first pause waits
  const char* faults;   // for the test build
  bool no_descriptors;  // RLIMIT_NOFILE 0, under which every poll fails with EINVAL
  bool ends;            // the descriptor becomes ready (else it turns every call away)
};

void PrintTo(const RetryCase& retry, std::ostream* out) { *out << retry.name; }

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, RunSleepsBetweenTriesAndGoesOnWhenTheDescriptorIsReady) {
  const RetryCase& retry = GetParam();
#ifndef OBJECTS2D_STATIC
  if (retry.no_descriptors) GTEST_SKIP() << "a dynamic program needs descriptors to start";
#endif
  TempDir dir;
  e2e::Pipe in;
  e2e::Pipe out;
  int input = in.read;
  std::size_t filled = 0;
  if (retry.output_waits) {
    // Standard output a non-blocking pipe, full until the test reads it where the descriptor
    // becomes ready, else with room (ready for poll); standard input at its end.
    SetNonBlocking(out.write);
    const std::string block(4096, 'f');
    while (retry.ends && write(out.write, block.data(), block.size()) > 0) filled += block.size();
    in.CloseWrite();
  } else if (retry.ends) {
    SetNonBlocking(in.read);
  } else {
    // A regular file, always ready for poll, whose every read is turned away.
    input = open(dir.File("in", "\n\n\n\n").c_str(), O_RDONLY | O_NONBLOCK);
  }
  std::vector<std::string> environment;
  std::vector<std::string> argv;
  std::string program = kFaultsProgram;
  if (retry.no_descriptors) {
    program = "/usr/bin/prlimit";
    argv = {program, "--nofile=0", kProgram};
  } else {
    environment = {std::string("OBJECTS2D_FAULTS=") + retry.faults};
  }
  e2e::Session session(
      program, {.streams = {input, out.write, kClosed}, .argv = argv, .environment = environment});
  if (input != in.read) close(input);
  in.CloseRead();
  out.CloseWrite();
  if (!retry.output_waits) {
    ASSERT_EQ(e2e::ReadUpTo(out.read, 128, 5s), kTranscript.substr(0, 128));
  }
  // A busy loop never sleeps, and one that took the failure as the end of input would not wait.
  ASSERT_TRUE(session.child.WaitUntilAsleep()) << "the run does not sleep while it waits";
  if (!retry.ends) return;
  if (!retry.output_waits) {
    e2e::WriteAll(in.write, "\n\n\n\n");
    in.CloseWrite();
  }
  const std::string rest = e2e::ReadAll(out.read);
  EXPECT_EQ(rest,
            retry.output_waits ? std::string(filled, 'f') + kTranscript : kTranscript.substr(128));
  EXPECT_EQ(session.Finish().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    NonBlocking, RetryTest,
    ::testing::Values(RetryCase{"InputWhosePollFails", false, "poll0:1+:ENOMEM", false, true},
                      RetryCase{"InputWithoutDescriptorsToPoll", false, "", true, true},
                      RetryCase{"InputReadyButTurnedAway", false, "read0:1+:EAGAIN", false, false},
                      RetryCase{"OutputWhosePollFails", true, "poll1:1+:ENOMEM", false, true},
                      RetryCase{"OutputReadyButTurnedAway", true, "write1:1+:EAGAIN", false,
                                false}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

}  // namespace
