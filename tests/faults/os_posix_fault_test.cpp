// The POSIX side of the seam (os_posix.cpp) called directly, its system calls made to fail as
// planned by the --wrap layer and traced: where it naps between tries, what a call that stops
// early gives, and the calls that it must not make again. The tests put descriptors in place of
// standard input and standard error (standard output stays the test's own report).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kept_streams.h"
#include "runtime/os.h"
#include "syscall_faults.h"

namespace {

class FaultedCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::StartConsoleRun(); }
  void SetUp() override {
    kept_.emplace();
    trace_ = memfd_create("trace", MFD_CLOEXEC);
    ASSERT_GE(trace_, 0);
  }
  void TearDown() override {
    syscall_faults::TraceTo(-1);
    syscall_faults::Replan("");
    kept_.reset();
    // A test may have made standard input a socket of records, which the seam learnt.
    static_cast<void>(os::Identify(os::Stream::Input));
    for (const int fd : {trace_, ends_[0], ends_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // A pipe whose ends do not wait, its read end standard input and its write end standard error.
  void UseNonBlockingPipe() {
    ASSERT_EQ(pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_TRUE(KeptStandardStreams::Use(os::Stream::Input, ends_[0]));
    ASSERT_TRUE(KeptStandardStreams::Use(os::Stream::Error, ends_[1]));
  }
  // Starts `plan` and the trace, afresh; the calls of the seam come next.
  void Plan(const char* plan) {
    ASSERT_EQ(ftruncate(trace_, 0), 0);
    ASSERT_EQ(lseek(trace_, 0, SEEK_SET), 0);
    syscall_faults::Replan(plan);
    syscall_faults::TraceTo(trace_);
  }
  // Ends the trace and returns its lines.
  std::vector<std::string> Traced() {
    syscall_faults::TraceTo(-1);
    std::string text(4096, '\0');
    const ssize_t size = pread(trace_, text.data(), text.size(), 0);
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }
  // What the pipe holds.
  std::string Drain() {
    std::string bytes(4096, '\0');
    const ssize_t size = read(ends_[0], bytes.data(), bytes.size());
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return bytes;
  }

  int ends_[2] = {-1, -1};

 private:
  std::optional<KeptStandardStreams> kept_;
  int trace_ = -1;
};

// A call that a non-blocking descriptor turns away is made again when poll finds the descriptor
// ready. Where poll cannot help (it is refused, or the descriptor it found ready turns the call
// away again) the next poll waits for a nap of 10 ms first, so that no retry spins: a nap only
// after a turn-away that follows no progress, never before the first poll, and none after the
// first turn-away that follows a write's progress.
struct NapCase {
  const char* name;
  bool reading;  // else writing
  const char* plan;
  std::vector<std::string> trace;
};

void PrintTo(const NapCase& nap_case, std::ostream* out) { *out << nap_case.name; }

class NapTest : public FaultedCallTest, public ::testing::WithParamInterface<NapCase> {};

TEST_P(NapTest, NapsOnlyWherePollCannotTellWhenToGoOn) {
  const NapCase& nap_case = GetParam();
  UseNonBlockingPipe();
  if (nap_case.reading) {
    ASSERT_EQ(write(ends_[1], "ab", 2), 2);
    Plan(nap_case.plan);
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), "ab");
    EXPECT_EQ(read.error, 0);
  } else {
    Plan(nap_case.plan);
    const os::WriteResult written = os::Write(os::Stream::Error, "abcd", 4);
    EXPECT_EQ(written.count, 4U);
    EXPECT_EQ(written.error, 0);
  }
  EXPECT_EQ(Traced(), nap_case.trace);
  if (!nap_case.reading) {
    EXPECT_EQ(Drain(), "abcd");
  }
}

const std::string kNap = "nanosleep 10000000 0";

INSTANTIATE_TEST_SUITE_P(
    TurnedAwayCalls, NapTest,
    ::testing::Values(
        NapCase{"ReadTurnedAwayOnce",
                true,
                "read0:1:EAGAIN",
                {"read0 128 -11", "poll0 0 1", "read0 128 2"}},
        NapCase{"ReadTurnedAwayAfterReadyPolls",
                true,
                "read0:1:EAGAIN,read0:2:EAGAIN,read0:3:EAGAIN",
                {"read0 128 -11", "poll0 0 1", "read0 128 -11", kNap, "poll0 0 1", "read0 128 -11",
                 kNap, "poll0 0 1", "read0 128 2"}},
        NapCase{
            "ReadWhosePollIsRefused",
            true,
            "read0:1:EAGAIN,read0:2:EAGAIN,poll0:1+:EINVAL",
            {"read0 128 -11", "poll0 0 -22", "read0 128 -11", kNap, "poll0 0 -22", "read0 128 2"}},
        NapCase{"WriteTurnedAwayAfterReadyPolls",
                false,
                "write2:1:EAGAIN,write2:2:EAGAIN",
                {"write2 4 -11", "poll2 0 1", "write2 4 -11", kNap, "poll2 0 1", "write2 4 4"}},
        NapCase{"WriteWhosePollIsRefused",
                false,
                "write2:1:EAGAIN,write2:2:EAGAIN,poll2:1+:ENOMEM",
                {"write2 4 -11", "poll2 0 -12", "write2 4 -11", kNap, "poll2 0 -12", "write2 4 4"}},
        NapCase{"WriteThatProgressesBetweenTurnAways",
                false,
                "write2:1:EAGAIN,write2:2:EAGAIN,write2:3:partial,write2:4:EAGAIN,write2:5:EAGAIN",
                {"write2 4 -11", "poll2 0 1", "write2 4 -11", kNap, "poll2 0 1", "write2 4 2",
                 "write2 2 -11", "poll2 0 1", "write2 2 -11", kNap, "poll2 0 1", "write2 2 2"}}),
    [](const ::testing::TestParamInfo<NapCase>& info) { return info.param.name; });

// A write that stops after a part counts the part, whether the system refused the rest or took
// no more without a reason; the part is not offered again.
TEST_F(FaultedCallTest, WriteThatStopsAfterAPartCountsThePart) {
  const struct {
    const char* plan;
    os::WriteResult result;
    std::vector<std::string> trace;
  } cases[] = {
      {"write2:1:partial,write2:2:EIO", {2, EIO}, {"write2 4 2", "write2 2 -5"}},
      {"write2:1:partial,write2:2:zero", {2, 0}, {"write2 4 2", "write2 2 0"}},
  };
  UseNonBlockingPipe();
  for (const auto& c : cases) {
    Plan(c.plan);
    const os::WriteResult written = os::Write(os::Stream::Error, "abcd", 4);
    EXPECT_EQ(written.count, c.result.count) << c.plan;
    EXPECT_EQ(written.error, c.result.error) << c.plan;
    EXPECT_EQ(Traced(), c.trace) << c.plan;
    EXPECT_EQ(Drain(), "ab") << c.plan;
  }
}

// A record longer than the reader's block needs memory of its size: where the heap has none,
// the read is refused with ENOMEM (not the end of input), and the record, only peeked at, is
// still there whole for the next read.
TEST_F(FaultedCallTest, RecordWithoutMemoryIsRefusedAndStaysForTheNextRead) {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
  const std::string record(200, 'r');
  ASSERT_EQ(send(ends_[1], record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
  ASSERT_TRUE(KeptStandardStreams::Use(os::Stream::Input, ends_[0]));
  ASSERT_EQ(os::Identify(os::Stream::Input), os::Device::Buffered);
  char buffer[128];
  Plan("malloc:1:ENOMEM");
  const os::ReadResult refused = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(refused.count, 0U);
  EXPECT_EQ(refused.error, ENOMEM);
  Plan("");
  std::string read;
  for (int i = 0; i < 2; ++i) {
    const os::ReadResult next = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(next.error, 0);
    read.append(buffer, next.count);
  }
  EXPECT_EQ(read, record);
}

// A socket of records, its records sent before the reads: what each read gives, the calls it
// makes, and the memory it holds after the last. A record of no bytes is taken and the read waits
// on, after a nap from the second in a row, unless poll cannot tell it from the end, which it is
// then taken for; a refused peek or read is that refusal, not the end of input; a record of the
// block's size needs no memory of its own, and a longer one's memory goes back once its last part
// is handed out.
TEST_F(FaultedCallTest, RecordReadsTakeEmptyRecordsRefusalsAndMemoryAsTheyCome) {
  struct Read {
    std::string text;
    int error;
  };
  const std::string block(128, 'k');
  const std::string long_record(200, 'r');
  const struct {
    const char* what;
    std::vector<std::string> records;
    const char* plan;
    std::vector<Read> reads;
    std::vector<std::string> trace;
  } cases[] = {
      {"records of no bytes in a row",
       {"", "", "ab"},
       "",
       {{"ab", 0}},
       {"recv0 0 0", "poll0 0 0", "recv0 128 0", "recv0 0 0", "poll0 0 0", "recv0 128 0", kNap,
        "recv0 0 2", "recv0 128 2"}},
      {"record of no bytes whose socket's end poll cannot tell",
       {"", "ab"},
       "poll0:1+:EINVAL",
       {{"", 0}},
       {"recv0 0 0", "poll0 0 -22"}},
      {"peek refused", {"ab"}, "recv0:1:EIO", {{"", EIO}}, {"recv0 0 -5"}},
      {"read refused", {"ab"}, "recv0:2:EIO", {{"", EIO}}, {"recv0 0 2", "recv0 128 -5"}},
      {"record of the block's size, no heap",
       {block},
       "malloc:1+:ENOMEM",
       {{block, 0}},
       {"recv0 0 128", "recv0 128 128"}},
      {"long record",
       {long_record},
       "",
       {{long_record.substr(0, 128), 0}, {long_record.substr(128), 0}},
       {"recv0 0 200", "recv0 200 200"}},
      {"long record's read refused",
       {long_record},
       "recv0:2:EIO",
       {{"", EIO}},
       {"recv0 0 200", "recv0 200 -5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    for (const std::string& record : c.records) {
      ASSERT_EQ(send(sockets[1], record.data(), record.size(), 0),
                static_cast<ssize_t>(record.size()));
    }
    ASSERT_TRUE(KeptStandardStreams::Use(os::Stream::Input, sockets[0]));
    ASSERT_EQ(os::Identify(os::Stream::Input), os::Device::Buffered);
    Plan(c.plan);
    // Nothing between the plan and the count of the heap's blocks takes memory but the seam.
    char texts[2][128];
    os::ReadResult results[2]{};
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      results[i] = os::Read(os::Stream::Input, texts[i], sizeof texts[i]);
    }
    const long held = syscall_faults::HeapBlocksHeld();
    const std::vector<std::string> trace = Traced();
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(std::string(texts[i], results[i].count), c.reads[i].text) << i;
      EXPECT_EQ(results[i].error, c.reads[i].error) << i;
    }
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(held, 0) << "blocks of the heap held after the reads";
    close(sockets[0]);
    close(sockets[1]);
  }
}

// A signal that interrupts a call of the read path or the write path (EINTR) changes nothing:
// the call is made again at once, with the same arguments, and the read or the write ends as it
// would have ended without the signal. Each operation below is run once as it is, then again
// with each of its calls interrupted in turn, at each of its counts. Between them they make
// every call that os_posix.cpp makes again after EINTR: the read of a descriptor that turns it
// away, and its polls (before a nap and after); the write, turned away, stopped after a part;
// the peek and the read of a socket's records, the poll that tells the socket's end from a
// record of no bytes, and the read of a record longer than the block.
struct PlannedFault {
  std::string call;
  long count;
  std::string result;
};

struct InterruptedCase {
  const char* what;
  bool records;                      // a socket of records, else a pipe whose ends do not wait
  bool peer_gone;                    // the records' sender closed after sending them
  std::vector<std::string> input;    // the records sent, or the bytes in the pipe; none: a write
  std::vector<PlannedFault> plan;    // the operation's own faults
  std::vector<std::string> outcome;  // each read's text and error, or the write's
};

// The plan of `faults`, with the `at`th call of `interrupted` (if any) failed with EINTR first.
// The interruption is one more call of its kind: the planned ones from it on come one later.
std::string PlanText(const std::vector<PlannedFault>& faults, const std::string& interrupted,
                     long at) {
  std::string text = interrupted.empty() ? "" : interrupted + ":" + std::to_string(at) + ":EINTR";
  for (const PlannedFault& fault : faults) {
    const long count =
        fault.call == interrupted && fault.count >= at ? fault.count + 1 : fault.count;
    text +=
        (text.empty() ? "" : ",") + fault.call + ":" + std::to_string(count) + ":" + fault.result;
  }
  return text;
}

// `trace` with its `at`th call of `call` made once more before, and interrupted.
std::vector<std::string> WithInterruption(std::vector<std::string> trace, const std::string& call,
                                          long at) {
  const auto line = std::find_if(trace.begin(), trace.end(), [&](const std::string& made) {
    return made.starts_with(call + " ") && --at == 0;
  });
  if (line != trace.end()) {
    trace.insert(line, line->substr(0, line->rfind(' ') + 1) + std::to_string(-EINTR));
  }
  return trace;
}

class InterruptedCallTest : public FaultedCallTest {
 protected:
  // Runs the case's operation under `plan`: what it gave (each read's text and error, or the
  // write's count, error and what reached the pipe), and the calls it made.
  void Run(const InterruptedCase& c, const std::string& plan, std::vector<std::string>& outcome,
           std::vector<std::string>& trace) {
    int ends[2];
    if (c.records) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
      for (const std::string& record : c.input) {
        ASSERT_EQ(send(ends[1], record.data(), record.size(), 0),
                  static_cast<ssize_t>(record.size()));
      }
      if (c.peer_gone) {
        close(ends[1]);
        ends[1] = -1;
      }
    } else {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
      for (const std::string& bytes : c.input) {
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
    }
    const bool writing = c.input.empty();
    ASSERT_TRUE(KeptStandardStreams::Use(writing ? os::Stream::Error : os::Stream::Input,
                                         writing ? ends[1] : ends[0]));
    static_cast<void>(os::Identify(os::Stream::Input));
    Plan(plan.c_str());
    outcome.clear();
    if (writing) {
      const os::WriteResult written = os::Write(os::Stream::Error, "abcd", 4);
      trace = Traced();
      std::string piped(8, '\0');
      piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(ends[0], piped.data(), 8))));
      outcome.push_back(std::to_string(written.count) + " " + std::to_string(written.error) + " " +
                        piped);
    } else {
      // As many reads as the case expects, each into a block of the reader's size.
      std::vector<std::string> texts(c.outcome.size(), std::string(128, '\0'));
      std::vector<os::ReadResult> reads(texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        reads[i] = os::Read(os::Stream::Input, texts[i].data(), texts[i].size());
      }
      trace = Traced();
      for (std::size_t i = 0; i < reads.size(); ++i) {
        outcome.push_back(texts[i].substr(0, reads[i].count) + " " +
                          std::to_string(reads[i].error));
      }
    }
    for (const int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
};

TEST_F(InterruptedCallTest, InterruptedCallIsMadeAgainAtOnceAndChangesNothing) {
  const std::string long_record(200, 'r');
  const InterruptedCase cases[] = {
      {"a read turned away twice",
       false,
       false,
       {"ab"},
       {{"read0", 1, "EAGAIN"}, {"read0", 2, "EAGAIN"}},
       {"ab 0"}},
      {"a write turned away twice, stopped after a part and turned away again",
       false,
       false,
       {},
       {{"write2", 1, "EAGAIN"},
        {"write2", 2, "EAGAIN"},
        {"write2", 3, "partial"},
        {"write2", 4, "EAGAIN"}},
       {"4 0 abcd"}},
      {"records of no bytes before a record", true, false, {"", "", "ab"}, {}, {"ab 0"}},
      {"a record of no bytes after its sender has gone", true, true, {""}, {}, {" 0"}},
      {"a record longer than the block",
       true,
       false,
       {long_record},
       {},
       {long_record.substr(0, 128) + " 0", long_record.substr(128) + " 0"}},
  };
  for (const InterruptedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> outcome;
    std::vector<std::string> trace;
    Run(c, PlanText(c.plan, "", 0), outcome, trace);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(outcome, c.outcome);
    std::map<std::string, long> made;
    for (const std::string& line : trace) ++made[line.substr(0, line.find(' '))];
    made.erase("nanosleep");
    for (const auto& [call, count] : made) {
      for (long at = 1; at <= count; ++at) {
        SCOPED_TRACE(call + " interrupted at its call " + std::to_string(at));
        std::vector<std::string> interrupted_outcome;
        std::vector<std::string> interrupted_trace;
        Run(c, PlanText(c.plan, call, at), interrupted_outcome, interrupted_trace);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(interrupted_outcome, outcome);
        EXPECT_EQ(interrupted_trace, WithInterruption(trace, call, at));
      }
    }
  }
}

// Linux closes the descriptor even when a signal interrupts its close: the close is not made
// again (it would fail with EBADF, or close a descriptor that another file has been given since),
// and the interruption is the close's failure.
TEST_F(FaultedCallTest, InterruptedCloseIsNotMadeAgain) {
  UseNonBlockingPipe();
  close(ends_[1]);
  ends_[1] = -1;
  Plan("close2:1:EINTR");
  EXPECT_EQ(os::Close(os::Stream::Error), EINTR);
  EXPECT_EQ(Traced(), std::vector<std::string>{"close2 0 -4"});
  char byte = 0;
  EXPECT_EQ(read(ends_[0], &byte, 1), 0) << "the pipe's only writer is still open";
}

// A plan at fault stops the process at once, with what is wrong and where, before any call is
// made wrongly; the one reader of plans serves both fault layers.
TEST(FaultPlanTest, PlanAtFaultIsRefused) {
  const struct {
    const char* plan;
    const char* message;
  } cases[] = {
      {"read0", "not CALL:N:RESULT: read0"},
      {"read0:1", "not CALL:N:RESULT: read0:1"},
      {"read0:1:EIO,,write1:1:EIO", "not CALL:N:RESULT: \n"},
      {"read0:0:EIO", "N is not a number from 1: read0:0:EIO"},
      {"read0:x:EIO", "N is not a number from 1: read0:x:EIO"},
      {"read0:+:EIO", "N is not a number from 1: read0:\\+:EIO"},
      {"read0:1++:EIO", "N is not a number from 1: read0:1\\+\\+:EIO"},
      {"read0:99999999999:EIO", "N is not a number from 1: read0:99999999999:EIO"},
      {"read3:1:EIO", "unknown call: read3:1:EIO"},
      {"read:1:EIO", "unknown call: read:1:EIO"},
      {"malloc0:1:ENOMEM", "unknown call: malloc0:1:ENOMEM"},
      {"reed0:1:EIO", "unknown call: reed0:1:EIO"},
      {"read0:1:EWHAT", "unknown result of the call: read0:1:EWHAT"},
      {"read0:1:partial", "unknown result of the call: read0:1:partial"},
      {"fstat0:1:zero", "unknown result of the call: fstat0:1:zero"},
      {"getauxval:1:EIO", "unknown result of the call: getauxval:1:EIO"},
      {"write1:1:EIO,read0:2+:", "unknown result of the call: read0:2\\+:\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(syscall_faults::Replan(c.plan), ::testing::ExitedWithCode(125),
                std::string("^syscall_faults: ") + c.message)
        << c.plan;
  }
}

}  // namespace
