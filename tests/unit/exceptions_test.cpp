/*
 * Checks how an I/O error's number and origin together choose its message, when CheckIO raises,
 * and how ReportFailure lays out a report. The message tests build errors directly, while the
 * report tests pass them to ReportFailure and compare the writes that the fake error stream
 * recorded. Those records are global to the process, so the fixture resets them before each test.
 */
#include "runtime/exceptions.h"
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "fake_os.h"
#include "raised.h"

namespace {

using runtime::IoError;
constexpr IoError::Origin kSystem = IoError::Origin::System;
constexpr IoError::Origin kRuntime = IoError::Origin::Runtime;

// The table's text goes with the runtime's own numbers, and with the system's only where the
// system means the same by it (the fake system: kNumberMeaningTheRuntimes).
TEST(InOutErrorTest, MessageComesFromTheTableWhereItMeansTheNumberOrNamesTheNumber) {
  // The rows for system numbers below rest on 2 being the one number that the fake system shares
  // with the table. Should the fake change, the build stops here instead of some rows failing.
  static_assert(fake_os::kNumberMeaningTheRuntimes == 2);
  const struct {
    IoError error;
    std::string message;
  } cases[] = {
      {{2, kSystem}, "File not found"},
      {{3, kSystem}, "I/O error 3"},
      {{5, kSystem}, "I/O error 5"},
      {{100, kSystem}, "I/O error 100"},
      {{101, kSystem}, "I/O error 101"},
      {{106, kSystem}, "I/O error 106"},
      {{1, kSystem}, "I/O error 1"},
      {{28, kSystem}, "I/O error 28"},
      {{-1, kSystem}, "I/O error -1"},
      {{INT_MIN, kSystem}, "I/O error -2147483648"},
      {{2, kRuntime}, "File not found"},
      {{3, kRuntime}, "Invalid filename"},
      {{4, kRuntime}, "Too many open files"},
      {{5, kRuntime}, "File access denied"},
      {{100, kRuntime}, "Read beyond end of file"},
      {runtime::kDiskFull, "Disk full"},
      {{106, kRuntime}, "Invalid numeric input"},
      {runtime::kInputNotOpen, "I/O error 104"},
      {runtime::kOutputNotOpen, "I/O error 105"},
      {{99, kRuntime}, "I/O error 99"},
      {{107, kRuntime}, "I/O error 107"},
  };
  // The origin changes only the message, not the code: 5 from the runtime reads "File access
  // denied" and 5 from the system "I/O error 5", yet ErrorCode() is 5 for both.
  for (const auto& [error, message] : cases) {
    const char* const whose = error.origin == kSystem ? "system" : "runtime";
    SCOPED_TRACE(::testing::Message() << error.number << " of the " << whose);
    const runtime::EInOutError raised(error, nullptr);
    EXPECT_STREQ(raised.ClassName(), "EInOutError");
    EXPECT_EQ(raised.ErrorCode(), error.number);
    EXPECT_EQ(raised.Message(), message) << error.number;
  }
}

TEST(InOutErrorTest, CheckRaisesOnlyForANonZeroNumber) {
  EXPECT_NO_THROW(runtime::CheckIO({}, nullptr));
  EXPECT_NO_THROW(runtime::CheckIO({0, kRuntime}, nullptr));
  // The address serves only as a recognisable pointer, to show that CheckIO hands it to the error
  // unchanged.
  const auto raised =
      RaisedIoError([] { runtime::CheckIO(IoError::System(32), &fake_os::kCodeOffset); });
  ASSERT_TRUE(raised) << "a failed statement raised nothing";
  EXPECT_EQ(raised->ErrorCode(), 32);
  EXPECT_EQ(raised->Address(), &fake_os::kCodeOffset);
}

// An error of the tests' own, for the messages that the runtime's errors never have.
class WordedError : public runtime::Exception {
 public:
  // The name given to the base class is what the report prints after "Exception".
  explicit WordedError(std::string_view message) : Exception("EWorded", nullptr) {
    SetMessage(message, {});
  }
};

class ReportTest : public ::testing::Test {
 protected:
  // err_ is bound before this runs and stays valid, because Reset assigns new values to the
  // existing stream states.
  void SetUp() override { fake_os::Reset(); }
  fake_os::StreamState& err_ = fake_os::State(os::Stream::Error);
};

TEST_F(ReportTest, ReportNamesClassModuleAddressAndMessageThenOneMoreLineEnd) {
  runtime::ReportFailure(runtime::EInOutError(runtime::kDiskFull, nullptr));
  runtime::ReportFailure(runtime::EOutOfMemory(nullptr));
  EXPECT_EQ(err_.writes,
            (std::vector<std::string>{
                "Exception EInOutError in module objects2d at 00401A2B.\r\nDisk full.\r\n", "\r\n",
                "Exception EOutOfMemory in module objects2d at 00401A2B.\r\nOut of memory.\r\n",
                "\r\n"}));
}

TEST_F(ReportTest, FullStopIsAddedOnlyToAMessageThatLacksOne) {
  const struct {
    std::string_view message;
    std::string line;
  } cases[] = {{"Done.", "Done.\r\n"}, {"", "\r\n"}, {"Done", "Done.\r\n"}, {"a.b", "a.b.\r\n"}};
  // Only the last character decides: "a.b" still gains a full stop, and "Done." does not. An empty
  // message gets none either, just the line end. The reset in each round keeps the count at the
  // two writes of one report.
  for (const auto& [message, line] : cases) {
    SCOPED_TRACE(::testing::Message() << "message \"" << message << "\"");
    fake_os::Reset();
    runtime::ReportFailure(WordedError(message));
    ASSERT_EQ(err_.writes.size(), 2U);
    EXPECT_EQ(err_.writes[0], "Exception EWorded in module objects2d at 00401A2B.\r\n" + line);
  }
}

TEST_F(ReportTest, RefusedReportWriteIsIgnored) {
  // The refused first write takes no bytes and is recorded as an empty string, so two entries mean
  // that the line end was still sent after the refusal.
  err_.refused_write = 1;
  err_.write_error = 32;
  runtime::ReportFailure(runtime::EInOutError(runtime::kOutputNotOpen, nullptr));
  EXPECT_EQ(err_.writes.size(), 2U);
  EXPECT_EQ(err_.writes.back(), "\r\n");
}

}  // namespace
