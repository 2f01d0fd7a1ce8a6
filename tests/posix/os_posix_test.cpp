// The POSIX side of the operating-system seam, on real descriptors. The tests put them in place
// of standard input and standard error (standard output stays the test's own report).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/os.h"

namespace {

using namespace std::chrono_literals;

class DescriptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::Start(); }
  void SetUp() override {
    saved_input_ = dup(STDIN_FILENO);
    saved_error_ = dup(STDERR_FILENO);
  }
  void TearDown() override {
    dup2(saved_input_, STDIN_FILENO);
    dup2(saved_error_, STDERR_FILENO);
    close(saved_input_);
    close(saved_error_);
    for (int fd : opened_) close(fd);
  }
  // Makes `fd` the stream's descriptor (-1: closed) until the test ends.
  void Use(os::Stream stream, int fd) {
    const int standard = stream == os::Stream::Input ? STDIN_FILENO : STDERR_FILENO;
    if (fd < 0) {
      close(standard);
    } else {
      ASSERT_EQ(dup2(fd, standard), standard);
    }
  }
  int Keep(int fd) {
    EXPECT_GE(fd, 0);
    opened_.push_back(fd);
    return fd;
  }
  void MakePipe(int& read_end, int& write_end) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = Keep(ends[0]);
    write_end = Keep(ends[1]);
  }
  int TempFile(const std::string& contents) {
    char path[] = "/tmp/objects2d-os-XXXXXX";
    const int fd = Keep(mkstemp(path));
    unlink(path);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
  }

 private:
  int saved_input_ = -1;
  int saved_error_ = -1;
  std::vector<int> opened_;
};

TEST_F(DescriptorTest, IdentifyTellsConsoleFileAndUnavailable) {
  int pipe_read = -1;
  int pipe_write = -1;
  MakePipe(pipe_read, pipe_write);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Keep(master);
  Keep(slave);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  Keep(sockets[0]);
  Keep(sockets[1]);
  const struct {
    const char* what;
    int fd;
    os::Device device;
  } cases[] = {
      {"pipe", pipe_read, os::Device::File},
      {"regular file", TempFile("x"), os::Device::File},
      {"socket", sockets[0], os::Device::File},
      {"terminal", slave, os::Device::Console},
      {"/dev/null", Keep(open("/dev/null", O_RDWR)), os::Device::Console},
      {"closed", -1, os::Device::Unavailable},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.fd);
    Use(os::Stream::Error, c.fd);
    EXPECT_EQ(os::Identify(os::Stream::Input), c.device) << c.what;
    EXPECT_EQ(os::Identify(os::Stream::Error), c.device) << c.what;
  }
}

TEST_F(DescriptorTest, ReadGivesWhatIsThereAndTheEndAsNoBytes) {
  int pipe_read = -1;
  int pipe_write = -1;
  MakePipe(pipe_read, pipe_write);
  ASSERT_EQ(write(pipe_write, "ab\r\n", 4), 4);
  close(pipe_write);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  Keep(sockets[0]);
  Keep(sockets[1]);
  ASSERT_EQ(write(sockets[1], "\n", 1), 1);
  const struct {
    const char* what;
    std::string first;
    int fd;
    int error;
  } cases[] = {
      {"pipe", "ab\r\n", pipe_read, 0},
      {"regular file", std::string(128, 'f'), TempFile(std::string(200, 'f')), 0},
      {"socket", "\n", sockets[0], 0},
      {"/dev/null", "", Keep(open("/dev/null", O_RDONLY)), 0},
      {"directory", "", Keep(open("/", O_RDONLY | O_DIRECTORY)), EISDIR},
      {"closed", "", -1, EBADF},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.fd);
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), c.first) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
  }
  // The pipe's writer has gone: the end of input.
  Use(os::Stream::Input, pipe_read);
  char buffer[128];
  const os::ReadResult end = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(end.count, 0U);
  EXPECT_EQ(end.error, 0);
}

TEST_F(DescriptorTest, WriteSendsEveryByteOrTheSystemsNumber) {
  int pipe_read = -1;
  int pipe_write = -1;
  MakePipe(pipe_read, pipe_write);
  int gone_read = -1;
  int gone_write = -1;
  MakePipe(gone_read, gone_write);
  close(gone_read);
  const struct {
    const char* what;
    std::size_t count;
    int fd;
    int error;
  } cases[] = {
      {"pipe", 4, pipe_write, 0},
      {"regular file", 4, TempFile(""), 0},
      {"/dev/null", 4, Keep(open("/dev/null", O_WRONLY)), 0},
      {"pipe without reader", 0, gone_write, EPIPE},
      {"/dev/full", 0, Keep(open("/dev/full", O_WRONLY)), ENOSPC},
      {"closed", 0, -1, EBADF},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Error, c.fd);
    const os::WriteResult written = os::Write(os::Stream::Error, "x\r\n\n", 4);
    EXPECT_EQ(written.count, c.count) << c.what;
    EXPECT_EQ(written.error, c.error) << c.what;
  }
  char buffer[8];
  EXPECT_EQ(read(pipe_read, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "x\r\n\n");
}

// A non-blocking descriptor that is not ready is waited on, not refused, and keeps its flags.
TEST_F(DescriptorTest, NonBlockingDescriptorsAreWaitedOn) {
  int in_read = -1;
  int in_write = -1;
  MakePipe(in_read, in_write);
  int out_read = -1;
  int out_write = -1;
  MakePipe(out_read, out_write);
  for (int fd : {in_read, out_write}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string fill(1 << 16, 'f');
  const ssize_t filled = write(out_write, fill.data(), fill.size());
  ASSERT_GT(filled, 0);
  Use(os::Stream::Input, in_read);
  Use(os::Stream::Error, out_write);

  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    static_cast<void>(write(in_write, "\n", 1));
    std::string drained(static_cast<std::size_t>(filled) + 4, '\0');
    for (std::size_t done = 0; done < drained.size();) {
      const ssize_t count = read(out_read, drained.data() + done, drained.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(drained.substr(static_cast<std::size_t>(filled)), "more");
  });
  char buffer[128];
  const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
  EXPECT_EQ(read.count, 1U);
  EXPECT_EQ(read.error, 0);
  const os::WriteResult written = os::Write(os::Stream::Error, "more", 4);
  EXPECT_EQ(written.count, 4U);
  EXPECT_EQ(written.error, 0);
  late.join();
  EXPECT_NE(fcntl(in_read, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(out_write, F_GETFL) & O_NONBLOCK, 0);
}

class InterruptTest : public DescriptorTest, public ::testing::WithParamInterface<bool> {};

// A signal whose handler does not restart calls interrupts a waiting read, or the wait for a
// non-blocking descriptor: it is made again.
TEST_P(InterruptTest, InterruptedReadIsMadeAgain) {
  int in_read = -1;
  int in_write = -1;
  MakePipe(in_read, in_write);
  if (GetParam()) fcntl(in_read, F_SETFL, fcntl(in_read, F_GETFL) | O_NONBLOCK);
  Use(os::Stream::Input, in_read);
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGALRM, &interrupt, &saved), 0);
  const pthread_t reader = pthread_self();
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(reader, SIGALRM);
    std::this_thread::sleep_for(50ms);
    static_cast<void>(write(in_write, "ab", 2));
  });
  char buffer[128];
  const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
  late.join();
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(std::string(buffer, read.count), "ab");
  EXPECT_EQ(read.error, 0);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, InterruptTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

TEST(ModuleTest, NameIsTheExecutablesFileNameWithoutItsDirectory) {
  char name[64];
  const std::size_t length = os::ModuleName(name, sizeof name);
  EXPECT_EQ(std::string(name, length), "os_posix_tests");
  EXPECT_EQ(os::ModuleName(name, 4), 4U);
  EXPECT_EQ(std::string(name, 4), "os_p");
}

TEST(ModuleTest, CodeOffsetsAreDistinctAndInsideTheImage) {
  struct stat image {};
  ASSERT_EQ(stat("/proc/self/exe", &image), 0);
  const std::uint32_t identify = os::CodeOffset(reinterpret_cast<const void*>(&os::Identify));
  const std::uint32_t read = os::CodeOffset(reinterpret_cast<const void*>(&os::Read));
  EXPECT_NE(identify, read);
  EXPECT_GT(identify, 0U);
  EXPECT_LT(identify, static_cast<std::uint64_t>(image.st_size));
  EXPECT_LT(read, static_cast<std::uint64_t>(image.st_size));
}

TEST(ErrorNumberTest, NoErrnoHasTheTablesMeaning) {
  for (int number : {2, 3, 4, 5, 100, 101, 106}) EXPECT_FALSE(os::HasTableMeaning(number));
}

}  // namespace
