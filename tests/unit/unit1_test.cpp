/*
 * Checks what the graphic objects write when they are shown, hidden and moved, and that a failed
 * write leaves a moving object where it was. The objects write to the program's shared standard
 * output, whose bytes end up in the fake stream's list of writes. Each test therefore restarts
 * both the fake and the runtime's streams before it creates an object.
 */
#include "Unit1.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_os.h"
#include "runtime/exceptions.h"
#include "standard_streams.h"

namespace {

// The objects write to the program's one standard output, started afresh for each test. It is
// a console here, so that each statement is one recorded write.
class ObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(os::Device::Console); }
  // The device is set last because Reset puts it back to Buffered. It must be in place before the
  // first write, as an output stream asks for its device only once.
  void Restart(os::Device device) {
    fake_os::Reset();
    runtime::StandardStreamsForTesting::Restart();
    out_.device = device;
  }
  fake_os::StreamState& out_ = fake_os::State(os::Stream::Output);
};

std::string PositionLine(const std::string& x, const std::string& y) {
  return "2D objekt na souradnicich [" + x + ", " + y + "].\r\n";
}

TEST_F(ObjectModelTest, ShowWritesThePositionLineAsOneStatement) {
  struct Case {
    std::int32_t x, y;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1, 1, PositionLine("1", "1")},
      {0, 0, PositionLine("0", "0")},
      {-5, 17, PositionLine("-5", "17")},
      {INT32_MAX, -1, PositionLine("2147483647", "-1")},
      // The widest line, written out: 53 characters before its CR LF.
      {INT32_MIN, INT32_MIN, "2D objekt na souradnicich [-2147483648, -2147483648].\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.x << ", " << c.y);
    // A fresh start for each case leaves exactly one recorded write to compare.
    Restart(os::Device::Console);
    GrObject object(c.x, c.y);
    object.Show();
    EXPECT_EQ(out_.writes, std::vector<std::string>{c.line});
  }
}

TEST_F(ObjectModelTest, DerivedObjectsShowHideAndMoveExactlyLikeTheBase) {
  GrObject base(3, -7);
  Rectangle rectangle(3, -7, 99, 98);
  Circle circle(3, -7, 97);
  std::vector<std::vector<std::string>> transcripts;
  // The calls go through base pointers, and each object gives six writes: one for Show, three for
  // MoveTo and two for Hide.
  for (GrObject* object : std::vector<GrObject*>{&base, &rectangle, &circle}) {
    out_.writes.clear();
    object->Show();
    object->MoveTo(-3, 0);
    object->Hide();
    transcripts.push_back(out_.writes);
  }
  // Ties the base transcript to a literal line, since the comparisons below only show that the
  // three agree with one another.
  EXPECT_EQ(transcripts[0].front(), PositionLine("3", "-7"));
  EXPECT_EQ(transcripts[1], transcripts[0]);
  EXPECT_EQ(transcripts[2], transcripts[0]);
  EXPECT_EQ(rectangle.Width, 99);
  EXPECT_EQ(rectangle.Height, 98);
  EXPECT_EQ(circle.Radius, 97);
}

// In a file the lines of an object are gathered, and go out at the end of the run.
TEST_F(ObjectModelTest, InAFileTheLinesWaitInTheBufferForTheEndOfTheRun) {
  Restart(os::Device::Buffered);
  GrObject object(1, 1);
  object.Show();
  object.Hide();
  EXPECT_TRUE(out_.writes.empty());
  runtime::Output().Close();
  // The two lines of 35 bytes and the prefix of 8 make 78 bytes, less than the 128 of a block, so
  // even the flush inside Hide sends nothing and Close writes everything at once.
  EXPECT_EQ(out_.writes, (std::vector<std::string>{PositionLine("1", "1") + "Skryvam " +
                                                   PositionLine("1", "1")}));
  EXPECT_EQ(out_.close_calls, 1);
}

TEST_F(ObjectModelTest, HideFlushesItsPrefixThenShows) {
  GrObject object(-1, 2);
  object.Hide();
  EXPECT_EQ(out_.writes, (std::vector<std::string>{"Skryvam ", PositionLine("-1", "2")}));
}

TEST_F(ObjectModelTest, MoveToHidesAtTheOldPositionAndShowsAtTheNewEvenWhenTheyAreEqual) {
  GrObject object(4, 4);
  object.MoveTo(4, 4);
  object.MoveTo(-4, 5);
  // Each move gives three writes: the prefix, the old position and the new one. Moving from 4, 4
  // to 4, 4 is not skipped, so its line appears twice.
  EXPECT_EQ(out_.writes, (std::vector<std::string>{
                             "Skryvam ", PositionLine("4", "4"), PositionLine("4", "4"), "Skryvam ",
                             PositionLine("4", "4"), PositionLine("-4", "5")}));
  EXPECT_EQ(object.X, -4);
  EXPECT_EQ(object.Y, 5);
}

TEST_F(ObjectModelTest, FailureInsideTheHideOfMoveToLeavesThePositionUnchanged) {
  // Write 1 is the prefix and write 2 the old position's line, which together are the hide. A
  // third write would already be the show at the new position.
  for (std::size_t refused = 1; refused <= 2; ++refused) {
    SCOPED_TRACE(::testing::Message() << "write " << refused << " refused");
    Restart(os::Device::Console);
    // Set after Restart, which would otherwise clear the refusal.
    out_.refused_write = refused;
    out_.write_error = 5;
    GrObject object(7, 8);
    EXPECT_THROW(object.MoveTo(1, 2), runtime::EInOutError);
    EXPECT_EQ(object.X, 7);
    EXPECT_EQ(object.Y, 8);
    // The refused write is itself recorded, as an empty string, so the count equals its number
    // when nothing follows it.
    EXPECT_EQ(out_.writes.size(), refused) << "a statement after the failure was written";
  }
}

}  // namespace
