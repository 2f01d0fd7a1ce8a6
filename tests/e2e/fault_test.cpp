// Every call that a whole run makes to the system, made to fail in turn through the test build
// of the program: the run must end with exactly one report and status 1, and standard output
// must hold exactly what was written before the failure.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "expect.h"
#include "transcript.h"

namespace {

using e2e::Outcome;

const std::string kFaultsProgram = OBJECTS2D_FAULTS_PROGRAM;

// Four lines of 100 bytes: each pause needs a read of its own.
const std::string kInput = [] {
  std::string lines;
  for (int line = 0; line < 4; ++line) lines += std::string(99, 'x') + "\n";
  return lines;
}();

struct Refusal {
  const char* name;     // as the test build takes it
  const char* message;  // what the report must say
};

// On Linux only the runtime's own numbers have messages of their own: every errno is named by
// its number, those that share the table's numbers too (EIO 5, ENETDOWN 100, ENETUNREACH 101,
// EISCONN 106).
const Refusal kWriteRefusals[] = {
    {"EIO", "I/O error 5\\."},       {"ENOSPC", "I/O error 28\\."},
    {"EPIPE", "I/O error 32\\."},    {"EBADF", "I/O error 9\\."},
    {"EFBIG", "I/O error 27\\."},    {"ENETUNREACH", "I/O error 101\\."},
    {"EISCONN", "I/O error 106\\."}, {"zero", "Disk full\\."}};
const Refusal kReadRefusals[] = {{"EIO", "I/O error 5\\."},
                                 {"EBADF", "I/O error 9\\."},
                                 {"EISDIR", "I/O error 21\\."},
                                 {"ENETDOWN", "I/O error 100\\."},
                                 {"ENOENT", "I/O error 2\\."}};
const char* const kOpenRefusals[] = {"EBADF", "EIO"};

enum class Output { Console, File };

std::string Named(Output output) { return output == Output::Console ? "console" : "file"; }

// Runs the test build over kInput from a file, with output on a pseudo-terminal (a console)
// or in a regular file.
Outcome RunFaulted(Output output, const std::string& faults) {
  e2e::TempDir dir;
  const int in = open(dir.File("in", kInput).c_str(), O_RDONLY);
  const std::vector<std::string> environment{"OBJECTS2D_FAULTS=" + faults};
  Outcome outcome;
  if (output == Output::Console) {
    e2e::Terminal terminal;
    e2e::Session session(kFaultsProgram, {.streams = {in, terminal.slave, e2e::kOwnPipe},
                                          .environment = environment});
    terminal.CloseSlave();
    const std::string out = e2e::ReadAll(terminal.master);
    outcome = session.Finish();
    outcome.out = out;
  } else {
    const std::string out_path = dir.File("out");
    const int out = open(out_path.c_str(), O_WRONLY);
    outcome =
        e2e::Run(kFaultsProgram, {.streams = {in, out, e2e::kOwnPipe}, .environment = environment});
    close(out);
    outcome.out = e2e::Slurp(out_path);
  }
  close(in);
  return outcome;
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  // Runs with `faults` and checks the one report, the status and the output.
  static void ExpectFailure(Output output, const std::string& faults, const std::string& message,
                            const std::string& out) {
    SCOPED_TRACE(faults + " (" + Named(output) + ")");
    const Outcome outcome = RunFaulted(output, faults);
    EXPECT_EQ(outcome.exit_code, 1);
    e2e::ExpectReport(outcome.err, e2e::BaseName(kFaultsProgram), "EInOutError", message);
    EXPECT_EQ(outcome.out, out);
  }
};

// The run makes three allocations, never a 99th: armed with a fault that it does not reach, the
// test build runs as the program does, so what the tests below see is their fault's doing.
TEST_F(FaultInjectionTest, WithAFaultNeverReachedTheTestBuildRunsClean) {
  for (Output output : {Output::Console, Output::File}) {
    SCOPED_TRACE(Named(output));
    const Outcome outcome = RunFaulted(output, "malloc:99:ENOMEM");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, transcript::Text());
  }
}

// Each statement goes out in a write of its own on a console, so each can fail alone.
TEST_F(FaultInjectionTest, RefusedConsoleWriteIsReportedAfterTheStatementsBeforeIt) {
  const std::vector<std::string>& statements = transcript::Statements();
  std::string before;
  for (std::size_t call = 1; call <= statements.size(); ++call) {
    for (const Refusal& refusal : kWriteRefusals) {
      ExpectFailure(Output::Console, "write1:" + std::to_string(call) + ":" + refusal.name,
                    refusal.message, before);
    }
    before += statements[call - 1];
  }
}

// To a file the transcript goes out in blocks of 128 bytes.
TEST_F(FaultInjectionTest, RefusedFileWriteIsReportedAfterTheBlocksBeforeIt) {
  for (std::size_t call = 1; call <= 4; ++call) {
    for (const Refusal& refusal : kWriteRefusals) {
      ExpectFailure(Output::File, "write1:" + std::to_string(call) + ":" + refusal.name,
                    refusal.message, transcript::Text().substr(0, 128 * (call - 1)));
    }
  }
}

// A refused read fails its pause; whatever was buffered before it is still written.
TEST_F(FaultInjectionTest, RefusedReadIsReportedAfterTheLinesBeforeItsPause) {
  for (Output output : {Output::Console, Output::File}) {
    for (int pause = 1; pause <= 4; ++pause) {
      for (const Refusal& refusal : kReadRefusals) {
        ExpectFailure(output, "read0:" + std::to_string(pause) + ":" + refusal.name,
                      refusal.message, transcript::LinesBeforePause(pause));
      }
    }
  }
}

// A stream whose first use finds no open descriptor is the runtime's "not open" (105, 104).
TEST_F(FaultInjectionTest, StreamRefusedAtItsFirstUseIsReportedAsNotOpen) {
  for (Output output : {Output::Console, Output::File}) {
    for (const char* refusal : kOpenRefusals) {
      ExpectFailure(output, std::string("fstat1:1:") + refusal, "I/O error 105\\.", "");
      ExpectFailure(output, std::string("fstat0:1:") + refusal, "I/O error 104\\.",
                    transcript::LinesBeforePause(1));
    }
  }
}

// A broken pipe or an empty read is the end of input, not a failure.
TEST_F(FaultInjectionTest, BrokenPipeOrEmptyReadEndsTheInputNotTheRun) {
  for (int pause = 1; pause <= 4; ++pause) {
    for (const char* end : {"EPIPE", "zero"}) {
      const std::string faults = "read0:" + std::to_string(pause) + ":" + end;
      SCOPED_TRACE(faults);
      const Outcome outcome = RunFaulted(Output::File, faults);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.out, transcript::Text());
    }
  }
}

// Standard error is a blocking pipe here: an EAGAIN on it is a refusal like the others, tried
// once.
TEST_F(FaultInjectionTest, RefusedReportIsIgnoredAndTheStatusIsStillOne) {
  for (const char* refusal : {"EIO", "EPIPE", "zero", "EAGAIN"}) {
    SCOPED_TRACE(refusal);
    const Outcome report_lost =
        RunFaulted(Output::File, std::string("fstat1:1:EBADF,write2:1:") + refusal);
    EXPECT_EQ(report_lost.exit_code, 1);
    EXPECT_EQ(report_lost.err, "\r\n");
    const Outcome all_lost = RunFaulted(
        Output::File, std::string("fstat1:1:EBADF,write2:1:") + refusal + ",write2:2:" + refusal);
    EXPECT_EQ(all_lost.exit_code, 1);
    EXPECT_EQ(all_lost.err, "");
  }
}

// The failure path first writes what is buffered; when that fails too, the first failure is
// still the one reported.
TEST_F(FaultInjectionTest, FailedFlushOnTheFailurePathStillReportsTheFirstFailure) {
  for (int pause = 1; pause <= 4; ++pause) {
    const std::size_t blocks_before = pause == 1 ? 1 : (pause == 2 ? 2 : 3);  // of 160, 320, 484
    ExpectFailure(Output::File,
                  "read0:" + std::to_string(pause) +
                      ":EIO,write1:" + std::to_string(blocks_before + 1) + ":ENOSPC",
                  "I/O error 5\\.", transcript::Text().substr(0, 128 * blocks_before));
  }
}

// Each statement of the script is reported at an address inside the code that made it, the
// same from run to run: the position line inside Show, the hide prefix inside Hide (or inside
// MoveTo, where the compiler put Hide's code), and each of the four pauses at its own place in
// the script, the last one too.
TEST_F(FaultInjectionTest, EachFailingStatementIsReportedInsideTheCodeThatMadeIt) {
  const auto address = [](Output output, const std::string& faults) {
    const Outcome outcome = RunFaulted(output, faults);
    return e2e::ExpectReport(outcome.err, e2e::BaseName(kFaultsProgram), "EInOutError", ".*");
  };
  const std::string show = "GrObject::Show()";
  const std::string hide = "GrObject::Hide()";
  const std::string move = "GrObject::MoveTo(int, int)";
  // An object's six statements: Show; MoveTo's Hide and Show, then its own Show; Hide.
  const std::vector<std::string> made_by[6] = {{show}, {hide, move}, {show},
                                               {show}, {hide},       {show}};
  const std::size_t statements = transcript::Statements().size();
  for (std::size_t call = 1; call <= statements; ++call) {
    const std::string faults = "write1:" + std::to_string(call) + ":EIO";
    SCOPED_TRACE(faults);
    const std::string at = address(Output::Console, faults);
    const std::vector<std::string>& expected = made_by[(call - 1) % 6];
    EXPECT_NE(std::find(expected.begin(), expected.end(), e2e::FunctionAt(kFaultsProgram, at)),
              expected.end())
        << "statement " << call << " at " << at << " in " << e2e::FunctionAt(kFaultsProgram, at);
    EXPECT_EQ(address(Output::Console, faults), at) << "statement " << call;
  }
  std::vector<std::string> pauses;
  for (int pause = 1; pause <= 4; ++pause) {
    const std::string faults = "read0:" + std::to_string(pause) + ":EIO";
    SCOPED_TRACE(faults);
    const std::string at = address(Output::File, faults);
    EXPECT_EQ(e2e::FunctionAt(kFaultsProgram, at), "(anonymous namespace)::Demonstrate()")
        << "pause " << pause << " at " << at;
    EXPECT_EQ(address(Output::File, faults), at) << "pause " << pause;
    // The script runs straight down its code: each pause lies after the one before.
    if (!pauses.empty()) {
      EXPECT_GT(at, pauses.back()) << "pause " << pause;  // both 8 hex digits
    }
    pauses.push_back(at);
  }
}

// A statement fails at one address whatever made it fail: output that is not open, a refused
// write at the statement's end on a console, or a block that filled inside it in a file, where
// the writes after it in the statement take the slow path. Every position line is made by the
// one statement in Show.
TEST_F(FaultInjectionTest, OneStatementHasOneAddressWhateverMadeItFail) {
  const struct {
    Output output;
    std::string faults;
  } position_lines[] = {
      {Output::Console, "fstat1:1:EBADF"}, {Output::File, "fstat1:1:EIO"},
      {Output::Console, "write1:1:EIO"},   {Output::Console, "write1:1:zero"},
      {Output::Console, "write1:6:EIO"},   {Output::File, "write1:1:EIO"},
      {Output::File, "write1:1:zero"},     {Output::File, "write1:3:ENOSPC"},
  };
  std::string first;
  for (const auto& line : position_lines) {
    SCOPED_TRACE(line.faults + " (" + Named(line.output) + ")");
    const Outcome outcome = RunFaulted(line.output, line.faults);
    const std::string at =
        e2e::ExpectReport(outcome.err, e2e::BaseName(kFaultsProgram), "EInOutError", ".*");
    if (first.empty()) first = at;
    EXPECT_EQ(at, first);
  }
  EXPECT_EQ(e2e::FunctionAt(kFaultsProgram, first), "GrObject::Show()") << first;
}

// The heap failing to supply an object: reported before any output, each of the three at the
// place in the script that creates it.
TEST(OutOfMemoryTest, EachAllocationThatFailsIsReportedBeforeAnyOutputAtItsOwnPlace) {
  std::vector<std::string> addresses;
  for (const char* allocation : {"1", "2", "3"}) {
    const std::string faults = std::string("OBJECTS2D_FAULTS=malloc:") + allocation + ":ENOMEM";
    SCOPED_TRACE(faults);
    const Outcome outcome = e2e::Run(kFaultsProgram, {.environment = {faults}});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    const std::string at = e2e::ExpectReport(outcome.err, e2e::BaseName(kFaultsProgram),
                                             "EOutOfMemory", "Out of memory\\.");
    EXPECT_EQ(e2e::FunctionAt(kFaultsProgram, at), "(anonymous namespace)::Demonstrate()")
        << "allocation " << allocation << " at " << at;
    const Outcome again = e2e::Run(kFaultsProgram, {.environment = {faults}});
    EXPECT_EQ(e2e::ExpectReport(again.err, e2e::BaseName(kFaultsProgram), "EOutOfMemory",
                                "Out of memory\\."),
              at);
    // Created in the script's order: each allocation lies after the one before.
    if (!addresses.empty()) {
      EXPECT_GT(at, addresses.back()) << "allocation " << allocation;  // both 8 hex digits
    }
    addresses.push_back(at);
  }
}

}  // namespace
