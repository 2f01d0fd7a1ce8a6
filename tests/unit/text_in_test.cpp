#include "runtime/text_in.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_os.h"
#include "raised.h"
#include "runtime/exceptions.h"

namespace {

constexpr int kPauses = 5;

struct LineCase {
  const char* name;
  std::vector<fake_os::Read> reads;
  bool stays_open;
  int pauses_ended;  // of kPauses, before one waits or fails
  std::size_t reads_made;
};

void PrintTo(const LineCase& line_case, std::ostream* out) { *out << line_case.name; }

// Pauses until one waits; returns how many ended.
int PausesEnded(runtime::TextIn& input) {
  for (int ended = 0; ended < kPauses; ++ended) {
    if (const auto raised = RaisedIoError([&] { input.SkipLine(); })) {
      EXPECT_EQ(raised->ErrorCode(), fake_os::kWouldWait);
      return ended;
    }
  }
  return kPauses;
}

class LineReaderTest : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override { fake_os::Reset(); }
};

TEST_P(LineReaderTest, EndsPausesByTheLineRules) {
  const LineCase& line_case = GetParam();
  fake_os::StreamState& in = fake_os::State(os::Stream::Input);
  in.reads.assign(line_case.reads.begin(), line_case.reads.end());
  in.stays_open = line_case.stays_open;
  runtime::TextIn input{os::Stream::Input};

  EXPECT_EQ(PausesEnded(input), line_case.pauses_ended);
  EXPECT_EQ(in.read_capacities.size(), line_case.reads_made);
  for (std::size_t capacity : in.read_capacities) EXPECT_EQ(capacity, 128U);
  EXPECT_EQ(in.identify_calls, 1);
}

const std::string k127(127, 'a');

INSTANTIATE_TEST_SUITE_P(
    Inputs, LineReaderTest,
    ::testing::Values(
        LineCase{"EmptyInputEndsEveryPauseWithOneRead", {}, false, 5, 1},
        LineCase{"FourLinesInOneBlock", {{"\n\n\n\n"}}, true, 4, 2},
        LineCase{"TextBeforeTheLineEndIsDiscarded", {{"some text\n"}}, true, 1, 2},
        LineCase{"CrLfIsOneLineEnd", {{"a\r\nb\r\n"}}, true, 2, 2},
        LineCase{"CrLfSplitAcrossReads", {{"a\r"}, {"\n"}}, true, 1, 3},
        LineCase{"CrAtTheEndOfInputEndsTheLine", {{"\r"}}, false, 5, 2},
        LineCase{"CrWaitsForTheByteAfterIt", {{"\r"}}, true, 0, 2},
        LineCase{"CrThenOtherByteContinuesTheLine", {{"\r"}, {"x\n"}}, true, 1, 3},
        LineCase{"LoneCrsEndNoLine", {{"\r\r\r\r"}}, true, 0, 2},
        LineCase{"LoneCrsThenEndOfInput", {{"\r\r\r\r"}}, false, 5, 2},
        LineCase{"CrCrLfIsOneLine", {{"\r\r\n"}}, true, 1, 2},
        LineCase{"CrAtABlockEdgeLooksAtTheNextBlock", {{k127 + "\r\n"}}, true, 1, 3},
        LineCase{"CrAtABlockEdgeThenText", {{k127 + "\rb\n"}}, true, 1, 3},
        LineCase{"CtrlZFirstEndsInputForGood", {{"\x1a\n\n\n\n"}}, true, 5, 1},
        LineCase{"LineThenCtrlZ", {{"\n\x1a\n"}}, true, 5, 1},
        LineCase{"CrThenCtrlZ", {{"x\r\x1a"}}, true, 5, 1},
        LineCase{"CtrlZInsideALine", {{"ab\x1a"}}, true, 5, 1},
        // A code page's letters, even those that end in the bits of LF, CR or
        // Ctrl-Z, and 0xFF, which as a signed char would be -1.
        LineCase{"HighBytesAreOrdinary", {{"\x80\x8a\x8d\x9a\xff\n\xff"}}, true, 1, 2},
        LineCase{"OneByteReads", {{"a"}, {"\r"}, {"\n"}, {"b"}, {"\n"}}, true, 2, 6},
        LineCase{"LongLineInBlocks", {{std::string(10000, 'x') + "\n"}}, true, 1, 80},
        // Only the bytes that a read gave count: a shorter block than the one before leaves
        // that one's line end behind it in the buffer.
        LineCase{"ShortBlockAfterAFullOne", {{"\n" + k127.substr(1) + "\n"}, {"ab"}}, true, 2, 3},
        LineCase{"LinesBeyondTheFourthStayUnread", {{"1\n2\n3\n4\n5\n6\n"}}, false, 5, 1}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

class LineReaderFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::Reset(); }
  fake_os::StreamState& in_ = fake_os::State(os::Stream::Input);
  runtime::TextIn input_{os::Stream::Input};
};

// The number is the system's, even where the runtime has one of that value (104, ECONNRESET on
// Linux, is also the runtime's input that is not open).
TEST_F(LineReaderFailureTest, RefusedReadFailsThePauseWithTheSystemsNumber) {
  in_.reads = {{"\nab"}, {"", 104}, {"c\n"}};
  input_.SkipLine();
  const auto raised = RaisedIoError([&] { input_.SkipLine(); });
  ASSERT_TRUE(raised) << "the refused read raised nothing";
  EXPECT_EQ(raised->ErrorCode(), 104);
  EXPECT_EQ(raised->Origin(), runtime::IoError::Origin::System);
  // The failure was that pause's: the next one reads on.
  EXPECT_NO_THROW(input_.SkipLine());
  EXPECT_EQ(in_.read_capacities.size(), 3U);
}

TEST_F(LineReaderFailureTest, InputThatIsNotOpenFailsTheFirstPauseWith104) {
  in_.device = os::Device::Unavailable;
  const auto raised = RaisedIoError([&] { input_.SkipLine(); });
  ASSERT_TRUE(raised) << "a pause on input that is not open raised nothing";
  EXPECT_EQ(raised->ErrorCode(), 104);
  EXPECT_TRUE(in_.read_capacities.empty());
}

}  // namespace
