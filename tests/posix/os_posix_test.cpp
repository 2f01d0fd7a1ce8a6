// What only the POSIX side of the operating-system seam has, on real descriptors: sockets,
// terminals, directories, descriptors of no file type, EAGAIN from a blocking descriptor, the
// close of a descriptor and interrupted calls (the promises of both sides are
// tests/contract's). The tests put the descriptors in place of standard input and standard
// error (standard output stays the test's own report).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/os.h"

namespace {

using namespace std::chrono_literals;

class DescriptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::StartConsoleRun(); }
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

 private:
  int saved_input_ = -1;
  int saved_error_ = -1;
  std::vector<int> opened_;
};

TEST_F(DescriptorTest, IdentifyTellsSocketsFromTerminals) {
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
      {"socket", sockets[0], os::Device::Buffered},
      {"terminal", slave, os::Device::Console},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.fd);
    Use(os::Stream::Error, c.fd);
    EXPECT_EQ(os::Identify(os::Stream::Input), c.device) << c.what;
    EXPECT_EQ(os::Identify(os::Stream::Error), c.device) << c.what;
  }
}

// A socket whose peer has gone, leaving unread what it was sent, refuses the read
// (ECONNRESET): it is not the end of input that a broken pipe is.
TEST_F(DescriptorTest, ReadOfASocketOrADirectory) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  Keep(sockets[0]);
  Keep(sockets[1]);
  ASSERT_EQ(write(sockets[1], "\n", 1), 1);
  int reset[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, reset), 0);
  Keep(reset[0]);
  ASSERT_EQ(write(reset[0], "x", 1), 1);
  close(reset[1]);
  const struct {
    const char* what;
    std::string first;
    int fd;
    int error;
  } cases[] = {
      {"socket", "\n", sockets[0], 0},
      {"socket reset by its peer", "", reset[0], ECONNRESET},
      {"directory", "", Keep(open("/", O_RDONLY | O_DIRECTORY)), EISDIR},
  };
  for (const auto& c : cases) {
    Use(os::Stream::Input, c.fd);
    char buffer[128];
    const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), c.first) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
  }
}

// An eventfd or an epoll descriptor has no file type at all: not open, as far as the runtime
// is concerned.
TEST_F(DescriptorTest, IdentifyFindsDescriptorsOfNoFileTypeUnavailable) {
  for (const int fd : {Keep(eventfd(0, EFD_CLOEXEC)), Keep(epoll_create1(EPOLL_CLOEXEC))}) {
    Use(os::Stream::Input, fd);
    EXPECT_EQ(os::Identify(os::Stream::Input), os::Device::Unavailable) << fd;
  }
}

// A blocking descriptor that answers EAGAIN refuses the call: here a socket whose time limit on
// reading, or on writing into its full buffer, runs out. A helper ends the wait after a while,
// for a Read or Write that would wait on.
TEST_F(DescriptorTest, EagainOnABlockingDescriptorIsARefusal) {
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    Keep(sockets[0]);
    Keep(sockets[1]);
    const timeval limit{0, 10000};
    ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, reading ? SO_RCVTIMEO : SO_SNDTIMEO, &limit,
                         sizeof limit),
              0);
    std::string block(1 << 16, 'f');
    if (!reading) {
      while (send(sockets[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
      }
    }
    Use(os::Stream::Input, sockets[0]);
    Use(os::Stream::Error, sockets[0]);
    std::promise<void> returned;
    std::thread release([&, done = returned.get_future()] {
      if (done.wait_for(5s) == std::future_status::ready) return;
      static_cast<void>(write(sockets[1], "\n", 1));
      while (recv(sockets[1], block.data(), block.size(), MSG_DONTWAIT) > 0) {
      }
    });
    char buffer[128];
    const int error = reading ? os::Read(os::Stream::Input, buffer, sizeof buffer).error
                              : os::Write(os::Stream::Error, "x", 1).error;
    returned.set_value();
    release.join();
    EXPECT_EQ(error, EAGAIN);
  }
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

}  // namespace
