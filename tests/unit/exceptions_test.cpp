#include "runtime/exceptions.h"
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fake_os.h"
#include "raised.h"
#include "runtime/run.h"
#include "runtime/text_in.h"
#include "runtime/text_out.h"
#include "standard_streams.h"
#include "transcript.h"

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

// The manual page's text (packaging/objects2d.1), each line without its line end.
std::vector<std::string> ManualPage() {
  std::ifstream file(OBJECTS2D_MANUAL_PAGE, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A report's first line without its address, which differs from build to build, then its
// second line.
std::string WithoutAddress(const std::string& first, const std::string& second) {
  return first.substr(0, first.rfind(" at ")) + " | " + second;
}

// The report of `failure`, as WithoutAddress gives it.
std::string Report(const runtime::Exception& failure) {
  fake_os::Reset();
  runtime::ReportFailure(failure);
  const std::string& report = fake_os::State(os::Stream::Error).writes.at(0);
  const std::size_t first_end = report.find("\r\n");
  return WithoutAddress(report.substr(0, first_end),
                        report.substr(first_end + 2, report.size() - first_end - 4));
}

// The manual page lists the runtime's own numbers, each with its report's message line, and
// shows reports: the numbers listed are those that the runtime raises, each worded as its report
// words it, and each report shown is the program's report of the failure it is shown for. Its
// text names the out-of-memory report and, on Linux, the system's numbers of the failures that
// it describes.
TEST(ManualPageTest, NumbersAndMessagesAreThoseThatTheProgramReports) {
  const std::vector<std::string> page = ManualPage();
  ASSERT_FALSE(page.empty()) << "cannot read " OBJECTS2D_MANUAL_PAGE;
  const auto diagnostics = std::find(page.begin(), page.end(), ".SH DIAGNOSTICS");
  ASSERT_NE(diagnostics, page.end());
  const auto diagnostics_end =
      std::find_if(diagnostics + 1, page.end(),
                   [](const std::string& line) { return line.starts_with(".SH "); });
  // Each number listed: .TP, .B N, then "MESSAGE": when.
  std::map<int, std::string> listed;
  for (auto line = diagnostics; diagnostics_end - line > 2; ++line) {
    if (*line == ".TP" && line[1].starts_with(".B ") && line[2].starts_with('"')) {
      listed[std::stoi(line[1].substr(3))] = line[2].substr(1, line[2].find('"', 1) - 1);
    }
  }
  std::map<int, std::string> raised;
  for (const IoError error :
       {runtime::kDiskFull, runtime::kInputNotOpen, runtime::kOutputNotOpen}) {
    const std::string report = Report(runtime::EInOutError(error, nullptr));
    raised[error.number] = report.substr(report.find(" | ") + 3);
  }
  EXPECT_EQ(listed, raised);

  // Each report shown, after the line before it, and the failure that it is shown for.
  const struct {
    std::string before;
    IoError error;
  } failures[] = {
#ifndef _WIN32
      {".EX", IoError::System(EPIPE)},
      {"$ objects2d </dev/null >/dev/full; echo $?", IoError::System(ENOSPC)},
#endif
      {"$ objects2d </dev/null >&\\-", runtime::kOutputNotOpen},
  };
  std::vector<std::string> shown;
  for (auto line = page.begin() + 1; page.end() - line > 1; ++line) {
    if (line->starts_with("Exception ")) {
      shown.push_back(line[-1] + " | " + WithoutAddress(*line, line[1]));
    }
  }
  std::vector<std::string> reported;
  for (const auto& [before, error] : failures) {
    reported.push_back(before + " | " + Report(runtime::EInOutError(error, nullptr)));
  }
#ifdef _WIN32
  // The system's numbers in the reports shown are Linux's: the runtime's alone are checked here.
  std::erase_if(shown, [&](const std::string& report) {
    return std::none_of(std::begin(failures), std::end(failures), [&](const auto& failure) {
      return report.starts_with(failure.before + " | ");
    });
  });
#endif
  EXPECT_EQ(shown, reported);

  std::string text;
  for (const std::string& line : page) text += line + " ";
  std::vector<std::string> phrases;
  {
    const std::string report = Report(runtime::EOutOfMemory(nullptr));
    const std::string class_name = report.substr(0, report.find(" in module "));
    phrases.push_back(".B " + class_name + " with the message \"" +
                      report.substr(report.find(" | ") + 3) + "\"");
  }
#ifndef _WIN32
  // Each number as the page words it, where nothing but a word's end comes before it.
  const struct {
    const char* before;
    int number;
    const char* after;
  } system_numbers[] = {
      {" ", EPIPE, " for a pipe whose reader has left"},
      {" ", ENOSPC, " for a full disk"},
      {" ", EFBIG, " for a file-size limit"},
      {" ", ECONNRESET, " (ECONNRESET, a socket whose peer reset the connection)"},
      {" ", ENOBUFS, " (ENOBUFS)"},
      {"(", EAGAIN, " on Linux)"},
  };
  for (const auto& [before, number, after] : system_numbers) {
    phrases.push_back(before + std::to_string(number) + after);
  }
#endif
  for (const std::string& phrase : phrases) {
    EXPECT_NE(text.find(phrase), std::string::npos) << "not on the page: " << phrase;
  }
}

// The lines of the page's section `name`, after its .SH line and up to the next.
std::vector<std::string> Section(const std::vector<std::string>& page, const std::string& name) {
  const auto start = std::find(page.begin(), page.end(), ".SH " + name);
  if (start == page.end()) return {};
  return {start + 1, std::find_if(start + 1, page.end(), [](const std::string& line) {
            return line.starts_with(".SH ");
          })};
}

// The exit statuses listed are those that a complete run, a failed statement and the memory
// that cannot be had end the run with, each said of its own; the examples end with the status.
TEST(ManualPageTest, ExitStatusesAreThoseThatARunEndsWith) {
  const std::vector<std::string> page = ManualPage();
  const std::vector<std::string> section = Section(page, "\"EXIT STATUS\"");
  // Each status listed: .TP, .B N, then what ends a run with it, up to the next .TP.
  std::map<int, std::string> listed;
  for (auto line = section.begin(); section.end() - line > 2; ++line) {
    if (*line == ".TP" && line[1].starts_with(".B ")) {
      std::string& said = listed[std::stoi(line[1].substr(3))];
      for (auto text = line + 2; text != section.end() && *text != ".TP"; ++text) {
        said += *text + " ";
      }
    }
  }
  // The statuses that Run returns and that EndFailedRun exits with, as the runs end to end
  // see them (tests/e2e).
  const int complete = runtime::kRunComplete;
  const int failed = runtime::kRunFailed;
  const int out_of_memory = runtime::kRunFailed;
  EXPECT_EQ(complete, 0);
  ASSERT_EQ(listed.size(), 2U) << "EXIT STATUS lists " << listed.size() << " statuses";
  const struct {
    int status;
    std::string said;
  } ends[] = {{complete, "The run was complete."},
              {failed, "A read of standard input or a write of standard output failed"},
              {out_of_memory, "the memory for an object could not be had"}};
  for (const auto& [status, said] : ends) {
    EXPECT_NE(listed[status].find(said), std::string::npos)
        << "EXIT STATUS's " << status << " does not say: " << said;
  }

  // The full device's example: the report, its empty line, then what `echo $?` prints.
  const auto example =
      std::find(page.begin(), page.end(), "$ objects2d </dev/null >/dev/full; echo $?");
  ASSERT_GT(page.end() - example, 4);
  EXPECT_EQ(example[4], std::to_string(failed));
}

// The page shows the transcript, its lines and bytes, and the blocks that input and output go
// in, as the program has them.
TEST(ManualPageTest, TranscriptAndBlocksAreThoseOfTheProgram) {
  const std::vector<std::string> page = ManualPage();
  const std::vector<std::string> description = Section(page, "DESCRIPTION");
  const auto shown = std::find(description.begin(), description.end(), ".EX");
  ASSERT_NE(shown, description.end());
  // The transcript's lines without their CR LF, as the page shows them.
  const std::vector<std::string>& with_ends = transcript::Lines();
  std::vector<std::string> lines(with_ends.size());
  std::transform(with_ends.begin(), with_ends.end(), lines.begin(),
                 [](const std::string& line) { return line.substr(0, line.size() - 2); });
  EXPECT_EQ(std::vector<std::string>(shown + 1, std::find(shown, description.end(), ".EE")), lines);

  std::string text;
  for (const std::string& line : page) text += line + " ";
  ASSERT_EQ(lines.size(), 12U);
  const std::string bytes = std::to_string(transcript::Text().size());
  for (const std::string& phrase : {
           "Its output is always the same twelve lines, " + bytes + " bytes, each ending in CR LF",
           "$ objects2d </dev/null | wc \\-c " + bytes + " ",
           "Input is read in blocks of up to " + std::to_string(runtime::TextIn::kBufferSize) +
               " bytes",
           "the output goes in blocks of " + std::to_string(runtime::TextOut::kBufferSize) +
               " bytes",
       }) {
    EXPECT_NE(text.find(phrase), std::string::npos) << "not on the page: " << phrase;
  }
}

}  // namespace
