#include "runtime/text_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_os.h"
#include "raised.h"
#include "runtime/decimal.h"
#include "runtime/exceptions.h"
#include "transcript.h"

namespace {

// A statement: its text, ended by a line end or by an explicit flush.
struct Statement {
  std::string text;
  bool line_end;
};

// The transcript's eighteen statements: lines and flushed hide prefixes, 484 bytes.
std::vector<Statement> TranscriptStatements() {
  std::vector<Statement> statements;
  for (const std::string& text : transcript::Statements()) {
    const bool line_end = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    statements.push_back({line_end ? text.substr(0, text.size() - 2) : text, line_end});
  }
  return statements;
}

void Emit(runtime::TextOut& out, const Statement& statement) {
  out.Write(statement.text);
  if (statement.line_end) {
    out.EndLine();
  } else {
    out.Flush();
  }
}

std::vector<std::size_t> WriteSizes(os::Stream stream) {
  std::vector<std::size_t> sizes;
  const std::vector<std::string>& writes = fake_os::State(stream).writes;
  std::transform(writes.begin(), writes.end(), std::back_inserter(sizes),
                 [](const std::string& write) { return write.size(); });
  return sizes;
}

class TextOutTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::Reset(); }
  fake_os::StreamState& out_state_ = fake_os::State(os::Stream::Output);
  runtime::TextOut out_{os::Stream::Output};
};

TEST_F(TextOutTest, ConsoleWritesEachStatementWhenItEnds) {
  out_state_.device = os::Device::Console;
  const std::vector<Statement> statements = TranscriptStatements();
  for (const Statement& statement : statements) {
    const std::size_t before = out_state_.writes.size();
    Emit(out_, statement);
    ASSERT_EQ(out_state_.writes.size(), before + 1);
    EXPECT_EQ(out_state_.writes.back(), statement.text + (statement.line_end ? "\r\n" : ""));
  }
  out_.Close();
  EXPECT_EQ(out_state_.writes.size(), statements.size());
  EXPECT_EQ(fake_os::Written(os::Stream::Output), transcript::Text());
  EXPECT_EQ(out_state_.identify_calls, 1);
}

TEST_F(TextOutTest, FileGathersOutputInBlocksOf128AndWritesTheRestAtClose) {
  out_state_.device = os::Device::Buffered;
  for (const Statement& statement : TranscriptStatements()) Emit(out_, statement);
  EXPECT_EQ(WriteSizes(os::Stream::Output), (std::vector<std::size_t>{128, 128, 128}));
  out_.Close();
  EXPECT_EQ(WriteSizes(os::Stream::Output), (std::vector<std::size_t>{128, 128, 128, 100}));
}

TEST_F(TextOutTest, WriteThatFillsTheLastByteGoesOutAtOnce) {
  out_state_.device = os::Device::Buffered;
  out_.Write(std::string(127, 'x'));
  EXPECT_TRUE(out_state_.writes.empty());
  out_.Write("y");
  EXPECT_EQ(out_state_.writes, std::vector<std::string>{std::string(127, 'x') + "y"});
}

TEST_F(TextOutTest, CloseWithNothingBufferedWritesNothing) {
  out_state_.device = os::Device::Buffered;
  out_.Write(std::string(126, 'x'));
  out_.EndLine();
  ASSERT_EQ(WriteSizes(os::Stream::Output), std::vector<std::size_t>{128});
  out_.Close();
  EXPECT_EQ(WriteSizes(os::Stream::Output), std::vector<std::size_t>{128});
}

// Checked by the compiler, which refuses undefined behaviour (a signed negation of -2147483648,
// say) in a constant expression whatever the build type.
constexpr bool FormatsAs(std::int32_t value, std::string_view text) {
  char digits[runtime::kMaxDecimalDigits]{};
  return std::string_view(digits, runtime::FormatDecimal(value, digits)) == text;
}
static_assert(FormatsAs(INT32_MIN, "-2147483648"));
static_assert(FormatsAs(INT32_MIN + 1, "-2147483647"));
static_assert(FormatsAs(INT32_MAX, "2147483647"));
static_assert(FormatsAs(0, "0"));
static_assert(FormatsAs(-1, "-1"));

TEST_F(TextOutTest, IntegersAreSignedDecimalOfMinimalWidth) {
  out_state_.device = os::Device::Console;
  const std::vector<std::pair<std::int32_t, std::string>> cases = {{0, "0"},
                                                                   {7, "7"},
                                                                   {-7, "-7"},
                                                                   {10, "10"},
                                                                   {-100, "-100"},
                                                                   {INT32_MAX, "2147483647"},
                                                                   {INT32_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    out_.Write(value);
    out_.Flush();
    EXPECT_EQ(out_state_.writes.back(), text);
  }
}

TEST_F(TextOutTest, OutputThatIsNotOpenFailsEachStatementWith105) {
  out_state_.device = os::Device::Unavailable;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out_.Write("text");
    const auto raised = RaisedIoError([&] { out_.EndLine(); });
    ASSERT_TRUE(raised) << "a statement on output that is not open raised nothing";
    EXPECT_EQ(raised->ErrorCode(), 105);
  }
  out_.FlushAfterFailure();
  EXPECT_TRUE(out_state_.writes.empty());
}

struct RefusedWrite {
  os::Device device;
  std::size_t call;               // the write that stops short, from 1
  int error;                      // the system's number; 0 for a write that stops without one
  int reported;                   // the number the statement fails with
  std::size_t failing_statement;  // index in the transcript, or 18 for Close
  std::size_t taken = 0;          // the bytes the write took before it stopped
};

void PrintTo(const RefusedWrite& refusal, std::ostream* out) {
  *out << (refusal.device == os::Device::Console ? "Console" : "File") << "Write" << refusal.call
       << "Error" << refusal.error << (refusal.taken > 0 ? "AfterSomeBytes" : "");
}

class TextOutFailureTest : public ::testing::TestWithParam<RefusedWrite> {
 protected:
  void SetUp() override { fake_os::Reset(); }
};

// Every write can be refused; the statement it belongs to fails with the refusal's number,
// nothing is written after it, and the earlier writes stay as they went out.
TEST_P(TextOutFailureTest, RefusedWriteFailsItsStatementAndStopsTheOutput) {
  const RefusedWrite& refusal = GetParam();
  fake_os::StreamState& state = fake_os::State(os::Stream::Output);
  state.device = refusal.device;
  state.refused_write = refusal.call;
  state.write_error = refusal.error;
  state.write_taken = refusal.taken;
  runtime::TextOut out{os::Stream::Output};
  const std::vector<Statement> statements = TranscriptStatements();

  // The statement that fails: Close counts as statement 18, no failure at all as 19.
  std::size_t statement = 0;
  const auto raised = RaisedIoError([&] {
    for (; statement < statements.size(); ++statement) Emit(out, statements[statement]);
    out.Close();
    ++statement;
  });
  if (raised) {
    EXPECT_EQ(raised->ErrorCode(), refusal.reported);
    EXPECT_EQ(raised->Origin(), refusal.error == 0 ? runtime::IoError::Origin::Runtime
                                                   : runtime::IoError::Origin::System);
  }
  EXPECT_EQ(statement, refusal.failing_statement);
  EXPECT_EQ(state.writes.size(), refusal.call);
  out.FlushAfterFailure();
  EXPECT_EQ(state.writes.size(), refusal.call) << "a refused block was offered again";
}

std::vector<RefusedWrite> EveryRefusal() {
  std::vector<RefusedWrite> refusals;
  // On a console write k belongs to statement k.
  for (std::size_t call = 1; call <= 18; ++call) {
    refusals.push_back({os::Device::Console, call, 28, 28, call - 1});
  }
  refusals.push_back({os::Device::Console, 2, 0, 101, 1});
  refusals.push_back({os::Device::Console, 3, 0, 101, 2, 34});
  // In a file the blocks fill inside statements 5 (bytes 123 to 160), 9 and 14; the last goes
  // out at Close.
  refusals.push_back({os::Device::Buffered, 1, 32, 32, 5});
  refusals.push_back({os::Device::Buffered, 2, 5, 5, 9});
  refusals.push_back({os::Device::Buffered, 3, 0, 101, 14});
  refusals.push_back({os::Device::Buffered, 4, 28, 28, 18});
  refusals.push_back({os::Device::Buffered, 1, 0, 101, 5, 64});
  refusals.push_back({os::Device::Buffered, 4, 0, 101, 18, 99});
  return refusals;
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, TextOutFailureTest, ::testing::ValuesIn(EveryRefusal()),
                         [](const ::testing::TestParamInfo<RefusedWrite>& info) {
                           return ::testing::PrintToString(info.param);
                         });

// A refusal is its statement's alone: the statement after it goes out and succeeds.
TEST_F(TextOutTest, RefusedStatementFailsAloneAndTheNextGoesOut) {
  out_state_.device = os::Device::Console;
  out_state_.refused_write = 1;
  out_state_.write_error = 28;
  out_.Write("refused");
  EXPECT_THROW(out_.EndLine(), runtime::EInOutError);
  out_.Write("next");
  EXPECT_NO_THROW(out_.EndLine());
  EXPECT_EQ(out_state_.writes, (std::vector<std::string>{"", "next\r\n"}));
}

TEST_F(TextOutTest, FlushAfterFailureWritesWhatIsBufferedAndDropsItsOwnFailure) {
  out_state_.device = os::Device::Buffered;
  out_state_.refused_write = 1;
  out_state_.write_error = 28;
  out_.Write("pending");
  out_.EndLine();
  ASSERT_TRUE(out_state_.writes.empty());
  out_.FlushAfterFailure();
  ASSERT_EQ(out_state_.writes.size(), 1U);
  // The refusal is gone with it: the next statement starts clean.
  out_.Write("more");
  EXPECT_NO_THROW(out_.EndLine());
  EXPECT_NO_THROW(out_.Close());
  EXPECT_EQ(out_state_.writes, (std::vector<std::string>{"", "more\r\n"}));
}

// Close writes the rest and closes the stream, once, on a console too; a close that fails fails
// Close with the system's number. After a failed Close the failure path closes nothing more.
TEST_F(TextOutTest, CloseClosesTheStreamAfterItsLastWriteAndChecksTheClose) {
  for (const os::Device device : {os::Device::Buffered, os::Device::Console}) {
    for (const int close_error : {0, 5}) {
      SCOPED_TRACE(::testing::Message() << (device == os::Device::Console ? "console" : "file")
                                        << ", close error " << close_error);
      fake_os::Reset();
      out_state_.device = device;
      out_state_.close_error = close_error;
      runtime::TextOut out{os::Stream::Output};
      out.Write("last");
      const auto raised = RaisedIoError([&] { out.Close(); });
      EXPECT_EQ(raised.has_value(), close_error != 0);
      if (raised) {
        EXPECT_EQ(raised->ErrorCode(), close_error);
        EXPECT_EQ(raised->Origin(), runtime::IoError::Origin::System);
      }
      EXPECT_EQ(out_state_.writes, std::vector<std::string>{"last"});
      EXPECT_EQ(out_state_.close_calls, 1);
      out.FlushAfterFailure();
      out.CloseAfterFailure();
      EXPECT_EQ(out_state_.close_calls, 1);
    }
  }
}

// A Close whose write failed leaves the stream open for the failure path, which closes it and
// drops the close's own failure; a stream never opened is never closed.
TEST_F(TextOutTest, FailurePathClosesWhatCloseLeftOpen) {
  out_state_.device = os::Device::Buffered;
  out_state_.refused_write = 1;
  out_state_.write_error = 28;
  out_state_.close_error = 9;
  out_.Write("last");
  EXPECT_THROW(out_.Close(), runtime::EInOutError);
  EXPECT_EQ(out_state_.close_calls, 0);
  out_.FlushAfterFailure();
  EXPECT_NO_THROW(out_.CloseAfterFailure());
  EXPECT_EQ(out_state_.close_calls, 1);

  fake_os::State(os::Stream::Error).device = os::Device::Unavailable;
  runtime::TextOut never_opened{os::Stream::Error};
  never_opened.Write("x");
  EXPECT_THROW(never_opened.Close(), runtime::EInOutError);
  never_opened.CloseAfterFailure();
  EXPECT_EQ(fake_os::State(os::Stream::Error).close_calls, 0);
}

}  // namespace
