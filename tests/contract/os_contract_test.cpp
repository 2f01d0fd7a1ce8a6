// The promises of the operating-system seam (runtime/os.h), on the platform's
// real streams: the same cases on Linux and on Windows, through a small fixture
// of each (fixture.h). What only one platform has stays in its own tests
// (tests/posix, tests/win32).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "module_name_child.h"
#include "raised.h"
#include "runtime/exceptions.h"
#include "runtime/os.h"
#include "runtime/text_in.h"
#include "runtime/text_out.h"

namespace {

using contract::OsHandle;
using contract::Pipe;
using contract::StreamTest;

bool IsBrokenPipe(int number) {
  const std::vector<int> numbers = contract::BrokenPipeNumbers();
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

TEST_F(StreamTest, IdentifyTellsConsoleFileAndUnavailable) {
  const Pipe pipe = MakePipe();
  const struct {
    const char* what;
    OsHandle end;
    os::Device device;
  } cases[] = {
      {"pipe's read end", pipe.read, os::Device::Buffered},
      {"pipe's write end", pipe.write, os::Device::Buffered},
      {"disk file", File("x"), os::Device::Buffered},
      {"character device", CharacterDevice(), os::Device::Console},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.end);
    Use(os::Stream::Error, c.end);
    EXPECT_EQ(os::Identify(os::Stream::Input), c.device) << c.what;
    EXPECT_EQ(os::Identify(os::Stream::Error), c.device) << c.what;
  }
  UseMissing(os::Stream::Input);
  UseMissing(os::Stream::Error);
  EXPECT_EQ(os::Identify(os::Stream::Input), os::Device::Unavailable);
  EXPECT_EQ(os::Identify(os::Stream::Error), os::Device::Unavailable);
}

// What is there, up to the capacity, then the end of input as no bytes, for
// good.
TEST_F(StreamTest, ReadGivesWhatIsThereThenTheEndAsNoBytes) {
  const Pipe pipe = MakePipe();
  Put(pipe.write, "ab\r\n");
  Close(pipe.write);
  const struct {
    const char* what;
    OsHandle end;
    std::vector<std::string> reads;  // up to 128 bytes each, then the end twice
  } cases[] = {
      {"pipe whose writer has gone", pipe.read, {"ab\r\n"}},
      {"disk file", File(std::string(200, 'f')), {std::string(128, 'f'), std::string(72, 'f')}},
      {"character device", CharacterDevice(), {}},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.end);
    std::vector<std::string> reads = c.reads;
    reads.insert(reads.end(), 2, "");
    for (const std::string& expected : reads) {
      char buffer[128];
      const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer, read.count), expected) << c.what;
      EXPECT_EQ(read.error, 0) << c.what;
    }
  }
}

TEST_F(StreamTest, RefusedReadCarriesTheSystemsNumber) {
  const Pipe pipe = MakePipe();
  Use(os::Stream::Input, pipe.write);
  char buffer[128];
  const os::ReadResult wrong_end = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(wrong_end.count, 0U);
  EXPECT_EQ(wrong_end.error, contract::WrongDirectionNumber());
  UseMissing(os::Stream::Input);
  const os::ReadResult missing = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(missing.count, 0U);
  EXPECT_EQ(missing.error, contract::NotOpenNumber());
}

TEST_F(StreamTest, WriteSendsEveryByteOrTheSystemsNumber) {
  const Pipe pipe = MakePipe();
  const OsHandle file = File("");
  const struct {
    const char* what;
    OsHandle end;
  } cases[] = {{"pipe", pipe.write}, {"disk file", file}, {"character device", CharacterDevice()}};
  for (const auto& c : cases) {
    Use(os::Stream::Error, c.end);
    const os::WriteResult written = os::Write(os::Stream::Error, "x\r\n\n", 4);
    EXPECT_EQ(written.count, 4U) << c.what;
    EXPECT_EQ(written.error, 0) << c.what;
  }
  EXPECT_EQ(Take(pipe.read, 4), "x\r\n\n");
  EXPECT_EQ(Contents(file), "x\r\n\n");

  UseMissing(os::Stream::Error);
  const os::WriteResult missing = os::Write(os::Stream::Error, "x\r\n\n", 4);
  EXPECT_EQ(missing.count, 0U);
  EXPECT_EQ(missing.error, contract::NotOpenNumber());
}

TEST_F(StreamTest, WriteToAFullDeviceIsRefusedWithTheSystemsNumber) {
  Use(os::Stream::Error, FullDevice());
  const os::WriteResult full = os::Write(os::Stream::Error, "x\r\n\n", 4);
  EXPECT_EQ(full.count, 0U);
  EXPECT_EQ(full.error, contract::FullNumber());
}

// A pipe whose reader has gone refuses every write, not only the first.
TEST_F(StreamTest, BrokenPipeRefusesEveryWrite) {
  const Pipe pipe = MakePipe();
  Close(pipe.read);
  Use(os::Stream::Error, pipe.write);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const os::WriteResult refused = os::Write(os::Stream::Error, "x\r\n\n", 4);
    EXPECT_EQ(refused.count, 0U) << "write " << attempt;
    EXPECT_TRUE(IsBrokenPipe(refused.error)) << "write " << attempt << ": " << refused.error;
  }
}

// The stream's close is the system's: the pipe's reader then finds the end, and a second close
// gives what the platform's close reports of it.
TEST_F(StreamTest, CloseClosesTheStreamOrGivesTheSystemsNumber) {
  const Pipe pipe = MakePipe();
  HandOver(os::Stream::Error, pipe.write);
  EXPECT_EQ(os::Close(os::Stream::Error), 0);
  EXPECT_EQ(Take(pipe.read, 1), "");
  EXPECT_EQ(os::Close(os::Stream::Error), contract::CloseAgainNumber());
}

// A write to a pipe that has room for part of it, the reader late: what fits goes out (on
// Linux, a short write), the rest when the reader has made room (under Wine, where a pipe that
// does not wait takes a write whole or not at all, the whole write then). The pipe keeps its
// mode.
TEST_F(StreamTest, ShortWritesAreContinuedAndAFullPipeWaitedOn) {
  constexpr std::size_t kRoom = std::size_t{64} * 1024;
  const Pipe pipe = MakeNonBlockingPipe(kRoom);
  const std::string filler(kRoom - 100, '-');
  Put(pipe.write, filler);
  std::string bytes(std::size_t{8} * 1024 + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  Use(os::Stream::Error, pipe.write);
  std::string received;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = Take(pipe.read, filler.size() + bytes.size());
  });
  const os::WriteResult written = os::Write(os::Stream::Error, bytes.data(), bytes.size());
  EXPECT_TRUE(StillNonBlocking(pipe.write));
  // The reader takes what there is up to the pipe's end.
  UseMissing(os::Stream::Error);
  Close(pipe.write);
  late.join();
  EXPECT_EQ(written.count, bytes.size());
  EXPECT_EQ(written.error, 0);
  EXPECT_TRUE(received == filler + bytes) << received.size() << " bytes received";
}

// A read of a pipe that has nothing yet waits for the writer; the pipe keeps
// its mode.
TEST_F(StreamTest, ReadOfAnEmptyPipeThatDoesNotWaitWaitsForTheWriter) {
  const Pipe pipe = MakeNonBlockingPipe(4096);
  Use(os::Stream::Input, pipe.read);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Put(pipe.write, "\n");
  });
  char buffer[128];
  const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
  late.join();
  EXPECT_EQ(std::string(buffer, read.count), "\n");
  EXPECT_EQ(read.error, 0);
  EXPECT_TRUE(StillNonBlocking(pipe.read));
}

// The runtime's channels on a stream that is not open fail their first
// statement with the runtime's own numbers.
TEST_F(StreamTest, ChannelsFailWith104And105WhenAStandardStreamIsMissing) {
  UseMissing(os::Stream::Input);
  UseMissing(os::Stream::Error);
  runtime::TextIn input{os::Stream::Input};
  runtime::TextOut output{os::Stream::Error};
  const auto pause = RaisedIoError([&] { input.SkipLine(); });
  ASSERT_TRUE(pause) << "a pause on a missing input raised nothing";
  EXPECT_EQ(pause->ErrorCode(), 104);
  output.Write("x");
  const auto statement = RaisedIoError([&] { output.EndLine(); });
  ASSERT_TRUE(statement) << "a statement on a missing output raised nothing";
  EXPECT_EQ(statement->ErrorCode(), 105);
}

TEST(ErrorNumberTest, OnlyThePlatformsOwnNumbersHaveTheTablesMeaning) {
  const std::vector<int> table = contract::TableNumbers();
  for (int number = 1; number <= 200; ++number) {
    const bool has = std::find(table.begin(), table.end(), number) != table.end();
    EXPECT_EQ(os::HasTheTablesMeaning(number), has) << number;
  }
}

TEST(ModuleTest, NameIsTheExecutablesFileNameWithoutItsDirectoryCutToCapacity) {
  const std::string expected = contract::ExecutableName();
  char name[64];
  EXPECT_EQ(std::string(name, os::ModuleName(name, sizeof name)), expected);
  EXPECT_EQ(os::ModuleName(name, 4), 4U);
  EXPECT_EQ(std::string(name, 4), expected.substr(0, 4));
  EXPECT_EQ(os::ModuleName(name, 0), 0U);
}

// A path longer than Windows' old limit of 260 characters: the name is still
// whole.
TEST(ModuleTest, NameIsWholeWhenThePathIsLong) {
  const std::optional<std::string> name = contract::ModuleNameFromPathLongerThan(600);
  if (!name) {
    GTEST_SKIP() << "no copy of this program starts there: not from a path that long, or not "
                    "this machine's executable (under a user-mode emulator)";
  }
  EXPECT_EQ(*name, contract::ExecutableName());
}

// Each offset is its code's distance from one base, the image's: the same base for every
// function, so that an address in the report points into the code as the image lays it out.
TEST(ModuleTest, CodeOffsetIsTheDistanceFromTheImagesBaseInItsCode) {
  const void* const functions[] = {reinterpret_cast<const void*>(&os::CodeOffset),
                                   reinterpret_cast<const void*>(&os::Identify),
                                   reinterpret_cast<const void*>(&os::Read)};
  std::vector<std::uintptr_t> bases;
  for (const void* code : functions) {
    const std::uint32_t offset = os::CodeOffset(code);
    EXPECT_GE(offset, contract::CodeBegin());
    EXPECT_LT(offset, contract::CodeEnd());
    bases.push_back(reinterpret_cast<std::uintptr_t>(code) - offset);
  }
  EXPECT_EQ(std::count(bases.begin(), bases.end(), bases.front()),
            static_cast<std::ptrdiff_t>(bases.size()));
}

// The blocks are each the size asked for, apart, and aligned for any object that the runtime
// places there; the C heap takes them back.
TEST(HeapTest, AllocateGivesAlignedBlocksOfTheirOwnThatFreeReleases) {
  const std::size_t sizes[] = {1, 12, 4096};
  void* blocks[std::size(sizes)]{};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    blocks[i] = os::Allocate(sizes[i]);
    ASSERT_NE(blocks[i], nullptr) << sizes[i];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % alignof(std::max_align_t), 0U)
        << sizes[i];
    std::memset(blocks[i], static_cast<int>('a' + i), sizes[i]);
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const auto* const bytes = static_cast<const char*>(blocks[i]);
    EXPECT_EQ(std::count(bytes, bytes + sizes[i], static_cast<char>('a' + i)),
              static_cast<std::ptrdiff_t>(sizes[i]))
        << sizes[i];
    std::free(blocks[i]);
  }
}

// More than the heap can give is nothing, never a throw (Allocate is noexcept: a throw would
// end the process before the report of EOutOfMemory).
TEST(HeapTest, AllocateGivesNullptrForMoreThanTheHeapHas) {
  for (std::size_t size : {SIZE_MAX, SIZE_MAX / 2 + 1}) {
    EXPECT_EQ(os::Allocate(size), nullptr) << size;
  }
}

}  // namespace

// Run with --module-name, the program prints what os::ModuleName tells, for the
// test of a long path; otherwise it runs the tests.
int main(int argc, char** argv) {
  if (module_name_child::Asked(argc, argv)) return module_name_child::Print();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
