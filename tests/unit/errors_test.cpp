/*
 * Checks which text an I/O error number gets, that number zero raises nothing, and what
 * ReportFailure writes to the error stream. The report tests call the runtime and then read the
 * fake operating system's record of writes, which their fixture clears first.
 */
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_os.h"

namespace {

TEST(InOutErrorTest, MessageComesFromTheTableOrNamesTheNumber) {
  // Numbers without a text of their own fall back to "I/O error N", sign included. INT_MIN is here
  // because negating it overflows an int.
  const std::vector<std::pair<int, std::string>> cases = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {1, "I/O error 1"},
      {28, "I/O error 28"},
      {104, "I/O error 104"},
      {105, "I/O error 105"},
      {-1, "I/O error -1"},
      {INT_MIN, "I/O error -2147483648"},
  };
  for (const auto& [number, message] : cases) {
    const runtime::EInOutError error(number, nullptr);
    EXPECT_STREQ(error.ClassName(), "EInOutError");
    EXPECT_EQ(error.ErrorCode(), number);
    EXPECT_EQ(error.Message(), message);
  }
}

TEST(InOutErrorTest, CheckRaisesOnlyForANonZeroNumber) {
  EXPECT_NO_THROW(runtime::CheckIO(0, nullptr));
  EXPECT_THROW(runtime::CheckIO(32, nullptr), runtime::EInOutError);
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::Reset(); }
  fake_os::StreamState& err_ = fake_os::State(os::Stream::Error);
};

TEST_F(ReportTest, ReportNamesClassModuleAddressAndMessageThenOneMoreLineEnd) {
  runtime::ReportFailure(runtime::EInOutError(101, nullptr));
  runtime::ReportFailure(runtime::EOutOfMemory(nullptr));
  // Each report is two writes, the text and then a lone line end, so two reports leave four
  // entries.
  EXPECT_EQ(err_.writes,
            (std::vector<std::string>{
                "Exception EInOutError in module objects2d at 00401A2B.\r\nDisk full.\r\n", "\r\n",
                "Exception EOutOfMemory in module objects2d at 00401A2B.\r\nOut of memory.\r\n",
                "\r\n"}));
}

TEST_F(ReportTest, RefusedReportWriteIsIgnored) {
  // Write 1 is refused with no bytes taken, so it is recorded as an empty string. The count of 2
  // shows that the closing line end was still attempted.
  err_.refused_write = 1;
  err_.write_error = 32;
  runtime::ReportFailure(runtime::EInOutError(105, nullptr));
  EXPECT_EQ(err_.writes.size(), 2U);
  EXPECT_EQ(err_.writes.back(), "\r\n");
}

}  // namespace
