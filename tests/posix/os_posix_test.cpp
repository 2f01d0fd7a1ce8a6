// What only the POSIX side of the operating-system seam has, on real descriptors: sockets,
// terminals, directories, descriptors of no file type, EAGAIN from a blocking descriptor, the
// close of a descriptor and interrupted calls (the promises of both sides are
// tests/contract's), and the name of an executable deleted while it runs. The tests put the
// descriptors in place of standard input and standard error (standard output stays the test's
// own report).
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_output.h"
#include "kept_streams.h"
#include "module_name_child.h"
#include "runtime/os.h"

namespace {

using namespace std::chrono_literals;

class DescriptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::StartConsoleRun(); }
  void SetUp() override { kept_.emplace(); }
  void TearDown() override {
    kept_.reset();
    for (int fd : opened_) close(fd);
    // A test may have made standard input a socket of records, which the seam learnt.
    static_cast<void>(os::Identify(os::Stream::Input));
  }
  // Makes `fd` the stream's descriptor until the test ends.
  static void Use(os::Stream stream, int fd) {
    ASSERT_TRUE(KeptStandardStreams::Use(stream, fd)) << errno;
  }
  int Keep(int fd) {
    EXPECT_GE(fd, 0);
    opened_.push_back(fd);
    return fd;
  }
  // Two connected sockets of `family` and `type`, the first to read and the second to send: a
  // pair of AF_UNIX, netlink's user-message sockets, or UDP sockets on the loopback.
  void MakeSockets(int family, int type, int (&sockets)[2]) {
    if (family == AF_UNIX) {
      ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sockets), 0);
      Keep(sockets[0]);
      Keep(sockets[1]);
      return;
    }
    sockaddr_storage addresses[2]{};
    for (int i = 0; i < 2; ++i) {
      sockets[i] =
          Keep(socket(family, type | SOCK_CLOEXEC, family == AF_NETLINK ? NETLINK_USERSOCK : 0));
      ASSERT_GE(sockets[i], 0) << errno;
      addresses[i].ss_family = static_cast<sa_family_t>(family);
      if (family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(addresses[i]).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      }
      auto* const address = reinterpret_cast<sockaddr*>(&addresses[i]);
      socklen_t size = sizeof addresses[i];
      ASSERT_EQ(bind(sockets[i], address, size), 0) << errno;
      ASSERT_EQ(getsockname(sockets[i], address, &size), 0) << errno;
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(connect(sockets[i], reinterpret_cast<sockaddr*>(&addresses[1 - i]),
                        sizeof addresses[1 - i]),
                0)
          << errno;
    }
  }
  void MakePipe(int& read_end, int& write_end) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = Keep(ends[0]);
    write_end = Keep(ends[1]);
  }

 private:
  std::optional<KeptStandardStreams> kept_;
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

// Whether the system gives netlink's user-message sockets: qemu-user passes only a few of
// netlink's protocols on, and refuses the rest (EPROTONOSUPPORT).
bool NetlinkUserSockets() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
  const bool refused = fd < 0 && errno == EPROTONOSUPPORT;
  if (fd >= 0) close(fd);
  return !refused;
}

// A socket of records (any type but a stream) drops what a read leaves of a record, so its
// records are read whole and handed out in blocks of the reader's size, and a record of no bytes
// is no end; a stream socket is read as asked, and what the program leaves stays there for the
// next reader. The records come after a moment, so that the first read waits, in the system,
// without spending the processor.
TEST_F(DescriptorTest, RecordsAreReadWholeAndStreamsAsAsked) {
  const std::string line50 = std::string(49, 'a') + "\n";
  const std::string line200 = std::string(199, 'b') + "\n";
  const struct {
    const char* what;
    int family;
    int type;
    bool non_blocking;
    std::vector<std::string> sent;  // one record (or one write) each
  } cases[] = {
      {"seqpacket", AF_UNIX, SOCK_SEQPACKET, false, {line50 + line50 + line50 + line50}},
      {"datagrams", AF_UNIX, SOCK_DGRAM, false, {line200, line200, line200, line200}},
      {"non-blocking datagrams", AF_UNIX, SOCK_DGRAM, true, {line200, line200}},
      {"raw messages", AF_NETLINK, SOCK_RAW, false, {line200, line200, line200, line200}},
      {"seqpacket with records of no bytes",
       AF_UNIX,
       SOCK_SEQPACKET,
       false,
       {"", line50, "", "", line50 + line50}},
      {"UDP datagrams, one of no bytes", AF_INET, SOCK_DGRAM, false, {"", line200}},
      {"stream", AF_UNIX, SOCK_STREAM, false, {line50 + line50 + line50 + line50}},
  };
  std::string unavailable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.family == AF_NETLINK && !NetlinkUserSockets()) {
      unavailable += std::string(" ") + c.what;
      continue;
    }
    int sockets[2];
    MakeSockets(c.family, c.type, sockets);
    if (c.non_blocking) fcntl(sockets[0], F_SETFL, fcntl(sockets[0], F_GETFL) | O_NONBLOCK);
    Use(os::Stream::Input, sockets[0]);
    ASSERT_EQ(os::Identify(os::Stream::Input), os::Device::Buffered);
    // Where a record loses its rest, the reads wait on: a last record ends that wait.
    std::promise<void> returned;
    std::thread sender([&, done = returned.get_future()] {
      std::this_thread::sleep_for(200ms);
      for (const std::string& record : c.sent) {
        ASSERT_EQ(send(sockets[1], record.data(), record.size(), 0),
                  static_cast<ssize_t>(record.size()));
      }
      while (done.wait_for(1s) != std::future_status::ready) {
        static_cast<void>(send(sockets[1], "lost\n", 5, 0));
      }
    });
    timespec start{};
    ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start), 0);
    // Each record in blocks of 128 bytes, the stream in one: as many reads and no more.
    std::string sent;
    std::size_t reads = c.type == SOCK_STREAM ? 1 : 0;
    for (const std::string& record : c.sent) {
      sent += record;
      if (c.type != SOCK_STREAM) reads += (record.size() + 127) / 128;
    }
    std::string all;
    for (std::size_t i = 0; i < reads; ++i) {
      char buffer[128];
      const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
      ASSERT_EQ(read.error, 0);
      all.append(buffer, read.count);
    }
    timespec end{};
    ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end), 0);
    returned.set_value();
    sender.join();
    EXPECT_LT((end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec),
              50'000'000L)
        << "the wait spent the processor";
    if (c.type == SOCK_STREAM) {
      EXPECT_EQ(all, sent.substr(0, 128));
      std::string rest(sent.size(), '\0');
      EXPECT_EQ(recv(sockets[0], rest.data(), rest.size(), MSG_DONTWAIT),
                static_cast<ssize_t>(sent.size() - 128));
    } else {
      EXPECT_EQ(all, sent);
    }
  }
  if (!unavailable.empty()) {
    GTEST_SKIP() << "the other cases ran; the system refuses the sockets of:" << unavailable
                 << " (EPROTONOSUPPORT, as qemu-user does)";
  }
}

// A socket of records ends where its reading ends: its peer gone (sequenced packets) or its
// reading side shut down; before that, what it was sent. A read that waits instead is ended after
// a while: a descriptor that is no socket takes the socket's place.
TEST_F(DescriptorTest, SocketsOfRecordsEndWhereTheirReadingEnds) {
  const struct {
    const char* what;
    int family;
    int type;
    bool peer_gone;  // else shut down for reading
  } cases[] = {
      {"seqpacket whose peer has gone", AF_UNIX, SOCK_SEQPACKET, true},
      {"seqpacket shut down for reading", AF_UNIX, SOCK_SEQPACKET, false},
      {"datagrams shut down for reading", AF_UNIX, SOCK_DGRAM, false},
      {"UDP shut down for reading", AF_INET, SOCK_DGRAM, false},
  };
  const int not_a_socket = Keep(open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sockets[2];
    MakeSockets(c.family, c.type, sockets);
    ASSERT_EQ(send(sockets[1], "a\n", 2, 0), 2);
    if (c.peer_gone) {
      close(sockets[1]);
    } else {
      ASSERT_EQ(shutdown(sockets[0], SHUT_RD), 0);
    }
    Use(os::Stream::Input, sockets[0]);
    ASSERT_EQ(os::Identify(os::Stream::Input), os::Device::Buffered);
    std::promise<void> returned;
    std::thread release([&, done = returned.get_future()] {
      if (done.wait_for(5s) != std::future_status::ready) Use(os::Stream::Input, not_a_socket);
    });
    std::vector<std::string> reads;
    for (int i = 0; i < 3; ++i) {
      char buffer[128];
      const os::ReadResult read = os::Read(os::Stream::Input, buffer, sizeof buffer);
      reads.emplace_back(buffer, read.count);
      EXPECT_EQ(read.error, 0) << i;
    }
    returned.set_value();
    release.join();
    EXPECT_EQ(reads, (std::vector<std::string>{"a\n", "", ""}));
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
  const struct {
    const char* what;
    int type;
    bool reading;
  } cases[] = {
      {"reading", SOCK_STREAM, true},
      {"writing", SOCK_STREAM, false},
      {"reading a record", SOCK_SEQPACKET, true},
  };
  for (const auto& [what, type, reading] : cases) {
    SCOPED_TRACE(what);
    int sockets[2];
    MakeSockets(AF_UNIX, type, sockets);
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
    ASSERT_EQ(os::Identify(os::Stream::Input), os::Device::Buffered);
    std::promise<void> returned;
    std::thread release([&, done = returned.get_future()] {
      if (done.wait_for(5s) == std::future_status::ready) return;
      EXPECT_EQ(write(sockets[1], "\n", 1), 1);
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
  struct sigaction interrupt = {};
  interrupt.sa_handler = [](int) {};
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGALRM, &interrupt, &saved), 0);
  const pthread_t reader = pthread_self();
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(reader, SIGALRM);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(write(in_write, "ab", 2), 2);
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

// The exit statuses of the child that starts the deleted copy, where it cannot.
constexpr int kNoMountNamespace = 90;
constexpr int kNoTwinInode = 91;
constexpr int kNotStarted = 92;
// The system cannot run this executable's machine: it is another's, run under a user-mode
// emulator (qemu-user without binfmt_misc).
constexpr int kNotExecutable = 93;

// Makes a mount namespace of the process's own, in which it may mount: root needs only that, and
// anyone else a user namespace around it. Whether it could.
bool OwnMountNamespace() {
  if (geteuid() == 0) return unshare(CLONE_NEWNS) == 0;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return true;
}

// In a child: a copy of this executable, first file of a tmpfs of its own, deleted and then
// started; the name that the system gives it, "COPY (deleted)", leads to `twin`, first file of
// another tmpfs, which has the same inode number on another device. The copy prints its module
// name into `out`.
[[noreturn]] void StartDeletedCopyBesideATwin(const std::string& root, int out) {
  const std::string own = root + "/own";
  const std::string other = root + "/other";
  if (!OwnMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", own.c_str(), "tmpfs", 0, nullptr) != 0 ||
      mount("none", other.c_str(), "tmpfs", 0, nullptr) != 0) {
    _exit(kNoMountNamespace);
  }
  const std::string twin = other + "/twin";
  const std::string copy = own + "/gone2d";
  std::ofstream(twin) << "not the program";
  std::error_code failed;
  // Copied through /proc/self/exe, or where a read through the link fails (EIO under
  // qemu-user), from the file that it names (which in a chroot may lie outside its root).
  std::filesystem::copy_file("/proc/self/exe", copy, failed);
  if (failed) {
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy,
                               std::filesystem::copy_options::overwrite_existing, failed);
  }
  struct stat twin_status = {};
  struct stat copy_status = {};
  if (failed || stat(twin.c_str(), &twin_status) != 0 || stat(copy.c_str(), &copy_status) != 0 ||
      twin_status.st_ino != copy_status.st_ino || twin_status.st_dev == copy_status.st_dev) {
    _exit(kNoTwinInode);
  }
  const int executable = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (executable < 0 || chmod(copy.c_str(), 0700) != 0 || unlink(copy.c_str()) != 0 ||
      symlink(twin.c_str(), (copy + " (deleted)").c_str()) != 0 || dup2(out, 1) != 1) {
    _exit(kNotStarted);
  }
  char name[] = "gone2d";
  std::string option = module_name_child::kOption;
  char* const argv[] = {name, option.data(), nullptr};
  fexecve(executable, argv, environ);
  _exit(errno == ENOEXEC ? kNotExecutable : kNotStarted);
}

// The system names an executable deleted while it runs by its path and the mark " (deleted)".
// A file that now has that name is the running executable only if it is the same file: the same
// inode of the same file system. One of another file system whose inode has the same number is
// not, and the program is named plainly.
TEST(ModuleNameTest, FileOfTheDeletedNameIsTheProgramOnlyOnItsFileSystem) {
  char pattern[] = "/tmp/objects2d-posix-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directory(root / "own");
  std::filesystem::create_directory(root / "other");
  const ChildOutput child = RunChild([&root](int out) { StartDeletedCopyBesideATwin(root, out); });
  std::filesystem::remove_all(root);
  const int status = child.status;
  const std::string& name = child.output;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoMountNamespace) GTEST_SKIP() << "no mount namespace";
  if (WEXITSTATUS(status) == kNotExecutable) {
    GTEST_SKIP() << "the system cannot start this program: another machine's, under a user-mode "
                    "emulator";
  }
  ASSERT_NE(WEXITSTATUS(status), kNoTwinInode) << "two tmpfs gave their first files two inodes";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(name, "gone2d");
}

}  // namespace

// Run with --module-name, the program prints what os::ModuleName tells, for the test of a
// deleted executable; otherwise it runs the tests.
int main(int argc, char** argv) {
  if (module_name_child::Asked(argc, argv)) return module_name_child::Print();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
