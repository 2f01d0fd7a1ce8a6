// The built executables, run as a user or a script runs them.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "expect.h"

namespace {

using e2e::BaseName;
using e2e::ExpectReport;
using e2e::kLines;
using e2e::LinesBeforePause;
using e2e::Outcome;
using e2e::Slurp;
using e2e::TempDir;
using namespace std::chrono_literals;

const std::string kProgram = OBJECTS2D_PROGRAM;
const std::string kFaultsProgram = OBJECTS2D_FAULTS_PROGRAM;
const std::string kTranscript = e2e::Transcript();

std::string ExpectIoReport(const Outcome& outcome, const std::string& message,
                           const std::string& program = kProgram) {
  EXPECT_EQ(outcome.exit_code, 1);
  return ExpectReport(outcome.err, BaseName(program), "EInOutError", message);
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A program that stops reading must not kill the test that feeds it.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    // Pipes and files opened by the tests must not land on a closed standard descriptor.
    for (int standard = 0; standard < 3; ++standard) {
      if (fcntl(standard, F_GETFD) < 0) static_cast<void>(open("/dev/null", O_RDWR));
    }
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

struct InputCase {
  const char* name;
  std::string input;
};

class FinishedInputTest : public ::testing::TestWithParam<InputCase> {};

// Input that ends lets the run finish: the whole transcript and status 0.
TEST_P(FinishedInputTest, WritesTheTranscriptAndExitsZero) {
  const Outcome outcome = e2e::RunPiped(kProgram, GetParam().input);
  EXPECT_EQ(outcome.out, kTranscript);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FinishedInputTest,
                         ::testing::Values(InputCase{"Empty", ""},
                                           InputCase{"FourEnters", "\n\n\n\n"},
                                           InputCase{"FourCrLfs", "\r\n\r\n\r\n\r\n"},
                                           InputCase{"MoreLinesThanPauses", "a\nb\nc\nd\ne\nf\n"},
                                           InputCase{"OneLineOfText", "some text\n"},
                                           InputCase{"LineThenCtrlZ", std::string("\n\x1a\n", 3)},
                                           InputCase{"CtrlZFirst", std::string("\x1a", 1)},
                                           InputCase{"LoneCrs", "\r\r\r\r"},
                                           InputCase{"BinaryBytes", {"\0\xff\x7f\r", 4}}),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                           return info.param.name;
                         });

TEST(TranscriptTest, IsTwelveCrLfLinesOf484Bytes) {
  EXPECT_EQ(kTranscript.size(), 484U);
  const int null = open("/dev/null", O_RDONLY);
  TempDir dir;
  const std::string out_path = dir.File("out");
  const int out = open(out_path.c_str(), O_WRONLY);
  const Outcome outcome = e2e::RunWith(kProgram, null, out);
  close(out);
  close(null);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Slurp(out_path), kTranscript);
}

TEST(TranscriptTest, InputFromARegularFile) {
  TempDir dir;
  const int in = open(dir.File("in", "1\n2\n3\n4\n").c_str(), O_RDONLY);
  e2e::Pipe out;
  const Outcome outcome = e2e::RunWith(kProgram, in, out.write);
  close(in);
  out.CloseWrite();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(e2e::ReadAll(out.read), kTranscript);
}

TEST(TranscriptTest, ArgumentsAndEnvironmentAreIgnored) {
  e2e::Pipe in;
  e2e::Pipe out;
  in.CloseWrite();
  e2e::Child child(kProgram, {in.read, out.write, -1}, {"--help", "-v", "x"},
                   {"LANG=cs_CZ.UTF-8", "COLUMNS=3"});
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), kTranscript);
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(WEXITSTATUS(*exit), 0);
}

struct OpenInputCase {
  const char* name;
  std::string input;
  std::size_t written_while_waiting;  // through a pipe, whole blocks of 128 only
};

class OpenInputTest : public ::testing::TestWithParam<OpenInputCase> {};

// While the input stays open the run waits at the pause that its lines do not reach; when the
// input ends, the rest follows.
TEST_P(OpenInputTest, WaitsAtThePauseTheLinesDoNotReach) {
  e2e::Pipe in;
  e2e::Pipe out;
  e2e::Child child(kProgram, {in.read, out.write, -1});
  in.CloseRead();
  out.CloseWrite();
  e2e::WriteAll(in.write, GetParam().input);

  const std::size_t expected = GetParam().written_while_waiting;
  std::string seen = e2e::ReadUpTo(out.read, expected, 5s);
  seen += e2e::ReadUpTo(out.read, 1, 300ms);
  EXPECT_EQ(seen, kTranscript.substr(0, expected));
  EXPECT_TRUE(child.Running()) << "the run did not wait";

  in.CloseWrite();
  seen += e2e::ReadAll(out.read);
  EXPECT_EQ(seen, kTranscript);
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(WEXITSTATUS(*exit), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OpenInputTest,
    ::testing::Values(OpenInputCase{"NothingYet", "", 128}, OpenInputCase{"OneLine", "\n", 256},
                      OpenInputCase{"ThreeLinesWaitAtTheFourthPause", "\n\n\n", 384},
                      OpenInputCase{"LoneCrsEndNoPause", "\r\r\r\r", 128},
                      OpenInputCase{"CrWaitsForItsNextByte", "\n\r", 256}),
    [](const ::testing::TestParamInfo<OpenInputCase>& info) { return info.param.name; });

// On a terminal each statement shows at once: the lines of an object are there while its
// pause waits, and each of the four pauses waits for Enter.
TEST(ConsoleTest, ShowsEachObjectBeforeItsPauseAndWaitsAtEachOfTheFour) {
  int master = -1;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  e2e::Child child(kProgram, {slave, slave, -1});
  close(slave);

  std::string seen;
  for (int pause = 1; pause <= 4; ++pause) {
    const std::string expected = LinesBeforePause(pause);
    seen += e2e::ReadUpTo(master, expected.size() - seen.size(), 5s);
    EXPECT_EQ(seen, expected) << "before pause " << pause;
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(child.Running()) << "pause " << pause << " did not wait";
    e2e::WriteAll(master, "\n");
  }
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(WEXITSTATUS(*exit), 0);
  close(master);
}

TEST(ConsoleTest, CtrlCEndsTheRunTheDefaultWay) {
  e2e::Pipe in;
  e2e::Pipe out;
  e2e::Child child(kProgram, {in.read, out.write, -1});
  out.CloseWrite();
  ASSERT_EQ(e2e::ReadUpTo(out.read, 128, 5s).size(), 128U);
  // The run now waits at its first pause.
  ASSERT_TRUE(child.Running());
  kill(child.Pid(), SIGINT);
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(WIFSIGNALED(*exit));
  EXPECT_EQ(WTERMSIG(*exit), SIGINT);
}

TEST(FailureTest, ClosedOutputReports105AndWritesNothing) {
  const int null = open("/dev/null", O_RDONLY);
  const Outcome first = e2e::RunWith(kProgram, null, -1);
  const Outcome second = e2e::RunWith(kProgram, null, -1);
  close(null);
  const std::string address = ExpectIoReport(first, "I/O error 105\\.");
  EXPECT_EQ(ExpectIoReport(second, "I/O error 105\\."), address) << "the address is not stable";
}

TEST(FailureTest, ClosedInputReports104AfterTheOutputBeforeIt) {
  e2e::Pipe out;
  const Outcome outcome = e2e::RunWith(kProgram, -1, out.write);
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), LinesBeforePause(1));
  const std::string input_address = ExpectIoReport(outcome, "I/O error 104\\.");

  const int null = open("/dev/null", O_RDONLY);
  const std::string output_address =
      ExpectIoReport(e2e::RunWith(kProgram, null, -1), "I/O error 105\\.");
  close(null);
  EXPECT_NE(input_address, output_address) << "two failing statements share an address";
}

TEST(FailureTest, UnreadableInputReportsTheSystemsNumber) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  e2e::Pipe out;
  const Outcome outcome = e2e::RunWith(kProgram, directory, out.write);
  close(directory);
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), LinesBeforePause(1));
  ExpectIoReport(outcome, "I/O error 21\\.");
}

TEST(FailureTest, FullDeviceReportsTheSystemsNumber) {
  const int null = open("/dev/null", O_RDONLY);
  const int full = open("/dev/full", O_WRONLY);
  const Outcome outcome = e2e::RunWith(kProgram, null, full);
  close(full);
  close(null);
  ExpectIoReport(outcome, "I/O error 28\\.");
}

TEST(FailureTest, PipeWithoutReaderReportsBrokenPipe) {
  const int null = open("/dev/null", O_RDONLY);
  e2e::Pipe out;
  out.CloseRead();
  const Outcome outcome = e2e::RunWith(kProgram, null, out.write);
  close(null);
  ExpectIoReport(outcome, "I/O error 32\\.");
}

// A reader that leaves before the last 100 bytes: the final write fails and says so.
TEST(FailureTest, FailedFinalWriteIsReportedNotLost) {
  e2e::Pipe in;
  e2e::Pipe out;
  e2e::Pipe err;
  e2e::Child child(kProgram, {in.read, out.write, err.write});
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  e2e::WriteAll(in.write, "\n\n\n");
  EXPECT_EQ(e2e::ReadUpTo(out.read, 384, 5s), kTranscript.substr(0, 384));
  out.CloseRead();
  e2e::WriteAll(in.write, "\n");
  const std::string err_text = e2e::ReadAll(err.read);
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(WEXITSTATUS(*exit), 1);
  ExpectReport(err_text, BaseName(kProgram), "EInOutError", "I/O error 32\\.");
}

// With standard error closed too, the report is lost but the status still tells.
TEST(FailureTest, ClosedErrorStillEndsWithStatusOne) {
  const int null = open("/dev/null", O_RDONLY);
  e2e::Child child(kProgram, {null, -1, -1});
  close(null);
  const auto exit = child.Wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(WIFEXITED(*exit));
  EXPECT_EQ(WEXITSTATUS(*exit), 1);
}

TEST(FailureTest, RenamedCopyReportsItsOwnName) {
  TempDir dir;
  const std::string copy = dir.Path() + "/foo";
  std::filesystem::copy_file(kProgram, copy);
  const int null = open("/dev/null", O_RDONLY);
  const Outcome outcome = e2e::RunWith(copy, null, -1);
  close(null);
  ExpectIoReport(outcome, "I/O error 105\\.", copy);
}

// A long line without a line end is read block by block: memory does not grow with it.
TEST(BadInputTest, HugeLineIsConsumedInTheMemoryOfAnEmptyOne) {
  long peak_kib[2] = {};
  for (int run = 0; run < 2; ++run) {
    e2e::Pipe in;
    e2e::Pipe out;
    e2e::Child child(kProgram, {in.read, out.write, -1});
    in.CloseRead();
    out.CloseWrite();
    if (run == 1) {
      const std::string block(1 << 16, 'x');
      for (int i = 0; i < 1024; ++i) e2e::WriteAll(in.write, block);  // 64 MiB
    }
    // Waiting at the first pause, after everything written so far has been read.
    ASSERT_EQ(e2e::ReadUpTo(out.read, 128, 5s).size(), 128U);
    peak_kib[run] = child.PeakResidentKib();
    in.CloseWrite();
    EXPECT_EQ(e2e::ReadAll(out.read), kTranscript.substr(128));
    const auto exit = child.Wait();
    ASSERT_TRUE(exit);
    EXPECT_EQ(WEXITSTATUS(*exit), 0);
  }
  EXPECT_GT(peak_kib[0], 0);
  // 64 MiB in, under 1 MiB more: anything kept of even two bytes a read would show. The
  // sanitizers' runtimes alone move the peak by about a hundred KiB.
  EXPECT_LE(peak_kib[1], peak_kib[0] + 1024) << "empty input: " << peak_kib[0] << " KiB";
}

TEST(OutOfMemoryTest, EachAllocationThatFailsIsReportedBeforeAnyOutput) {
  for (const char* allocation : {"1", "2", "3"}) {
    const Outcome outcome = e2e::RunPiped(
        kFaultsProgram, "", {std::string("OBJECTS2D_FAULTS=malloc:") + allocation + ":ENOMEM"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    ExpectReport(outcome.err, BaseName(kFaultsProgram), "EOutOfMemory", "Out of memory\\.");
  }
}

// The system calls of a whole run, as the test build logs them.
std::vector<std::string> Trace(const std::string& input, int output,
                               const std::string& faults = "") {
  TempDir dir;
  const std::string trace = dir.File("trace");
  std::vector<std::string> environment{"OBJECTS2D_TRACE=" + trace};
  if (!faults.empty()) environment.push_back("OBJECTS2D_FAULTS=" + faults);
  const int in = open(dir.File("in", input).c_str(), O_RDONLY);
  e2e::RunWith(kFaultsProgram, in, output, environment);
  close(in);
  std::vector<std::string> calls;
  std::istringstream lines(Slurp(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  return calls;
}

TEST(SystemCallTest, ThroughAPipeTheTranscriptGoesOutInFourWrites) {
  e2e::Pipe out;
  const std::vector<std::string> calls = Trace("\n\n\n\n", out.write);
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), kTranscript);
  EXPECT_EQ(calls, (std::vector<std::string>{"write1 128 128", "read0 128 4", "write1 128 128",
                                             "write1 128 128", "write1 100 100"}));
}

TEST(SystemCallTest, OnAConsoleEachStatementIsOneWrite) {
  int master = -1;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  const std::vector<std::string> calls = Trace("", slave);
  close(slave);
  std::vector<std::string> expected;
  for (int line = 0; line < 12; ++line) {
    const std::string text = kLines[line];
    const auto write_of = [](std::size_t size) {
      const std::string bytes = std::to_string(size);
      return std::string("write1 ").append(bytes).append(" ").append(bytes);
    };
    if (text.rfind("Skryvam ", 0) == 0) {
      expected.push_back(write_of(8));
      expected.push_back(write_of(text.size() - 8));
    } else {
      expected.push_back(write_of(text.size()));
    }
    if (line == 3) expected.push_back("read0 128 0");
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(expected.size(), 19U);
  close(master);
}

// A disk that fills at the last write: the report, not a silent success.
TEST(SystemCallTest, FinalWriteRefusedByAFullDiskIsReported) {
  e2e::Pipe out;
  const std::vector<std::string> calls = Trace("", out.write, "write1:4:ENOSPC");
  out.CloseWrite();
  EXPECT_EQ(e2e::ReadAll(out.read), kTranscript.substr(0, 384));
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[calls.size() - 3], "write1 100 -28");
}

TEST(SystemCallTest, InterruptedAndPartialWritesAreContinued) {
  for (const char* faults : {"write1:2:EINTR", "write1:1:partial,write1:3:partial"}) {
    e2e::Pipe out;
    Trace("", out.write, faults);
    out.CloseWrite();
    EXPECT_EQ(e2e::ReadAll(out.read), kTranscript) << faults;
  }
}

TEST(SystemCallTest, WriteThatMakesNoProgressIsDiskFull) {
  TempDir dir;
  const int null = open("/dev/null", O_RDONLY);
  e2e::Pipe out;
  const Outcome outcome =
      e2e::RunWith(kFaultsProgram, null, out.write, {"OBJECTS2D_FAULTS=write1:2:zero"});
  close(null);
  ExpectIoReport(outcome, "Disk full\\.", kFaultsProgram);
}

}  // namespace
