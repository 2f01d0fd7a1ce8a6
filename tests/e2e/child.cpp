/*
 * Starts a program with chosen standard streams, feeds it input, collects its output and reaps it
 * within a time limit. A Session makes three pipes, hands one end of each to a Child and closes
 * those ends in the test, so that the end of a stream can be seen on both sides. Finish then
 * writes the input from a second thread while it reads the output, and waits for the exit last.
 * Child holds the process id as its own until a status has been reaped, and kills a program still
 * running when it is destroyed.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

// The test process as the programs it starts need it, set once before the first test.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A program that stops reading must not kill the test that feeds it.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    // Pipes and files opened by the tests must not land on a closed standard descriptor.
    for (int standard = 0; standard < 3; ++standard) {
      // open takes the lowest free number, so going up from 0 puts the null device on the very
      // descriptor that was missing.
      if (fcntl(standard, F_GETFD) < 0) static_cast<void>(open("/dev/null", O_RDWR));
    }
    // The programs started inherit it: one that wrote without end would fill the disk.
    rlimit file_size{};
    getrlimit(RLIMIT_FSIZE, &file_size);
    // The soft limit becomes 16 MiB, or the hard limit where that is lower, since it may not
    // exceed it.
    file_size.rlim_cur = std::min<rlim_t>(file_size.rlim_max, 16 << 20);
    static_cast<void>(setrlimit(RLIMIT_FSIZE, &file_size));
  }
};
// This runs before main, and googletest takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

Pipe::Pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  read = ends[0];
  write = ends[1];
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

// The -1 makes a second call harmless, so the destructor can follow an explicit close without
// closing a number that has since been reused.
void Pipe::CloseRead() {
  if (read >= 0) close(read);
  read = -1;
}

void Pipe::CloseWrite() {
  if (write >= 0) close(write);
  write = -1;
}

Terminal::Terminal() {
  termios raw{};
  // Raw mode has no echo and no newline translation, so bytes pass through the terminal as they
  // were written.
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
}

Terminal::~Terminal() {
  CloseSlave();
  CloseMaster();
}

void Terminal::CloseMaster() {
  if (master >= 0) close(master);
  master = -1;
}

void Terminal::CloseSlave() {
  if (slave >= 0) close(slave);
  slave = -1;
}

// A negative descriptor leaves that stream closed in the child, and an empty `argv` becomes the
// program's path alone. A program that cannot be started throws, and the destructor then does not
// run.
Child::Child(const std::string& program, std::array<int, 3> descriptors,
             const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<std::string> argv_text = argv;
  if (argv_text.empty()) argv_text.push_back(program);
  std::vector<char*> arguments;
  arguments.reserve(argv_text.size() + 1);
  // The pointers lead into argv_text, which must stay unchanged until posix_spawn has returned.
  std::transform(argv_text.begin(), argv_text.end(), std::back_inserter(arguments),
                 [](std::string& argument) { return argument.data(); });
  arguments.push_back(nullptr);
  // The test's variables come before the inherited ones, so a getenv that takes the first match
  // finds them.
  std::vector<std::string> env_text = environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    env_text.emplace_back(*variable);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  std::transform(env_text.begin(), env_text.end(), std::back_inserter(envp),
                 [](std::string& variable) { return variable.data(); });
  envp.push_back(nullptr);

  // posix_spawn does not copy the test's memory, so the child's peak size is its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int standard = 0; standard < 3; ++standard) {
    if (descriptors[standard] < 0) {
      posix_spawn_file_actions_addclose(&actions, standard);
    } else {
      posix_spawn_file_actions_adddup2(&actions, descriptors[standard], standard);
    }
  }
  // This has to be the last action, because the descriptors duplicated above are themselves 3 or
  // higher.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the program would inherit the
  // test's ignored SIGPIPE.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns its error number, so the result is kept while both objects are destroyed,
  // ahead of the throw.
  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, arguments.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("posix_spawn " + program);
}

// Until it is reaped, the process keeps its id even when it has exited, so the signal cannot reach
// a stranger.
Child::~Child() {
  if (!exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// A finished program is reaped here and its raw wait status kept, after which the id is not used
// for a wait again.
bool Child::Running() {
  if (exit_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_ = status;
    return false;
  }
  return true;
}

bool Child::WaitUntilAsleep(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    // The name may itself hold a parenthesis, hence the search from the right: in "7 (a) b) S 1"
    // the state is two characters past the last one.
    std::getline(stat, line);
    // The state follows the command's name in parentheses.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;  // reaped
    const char state = line[name_end + 2];
    if (state == 'S') return true;
    if (state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

long Child::PeakResidentKib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // stol skips the blanks and stops at the unit, so "VmHWM:  1234 kB" gives 1234. A process that
    // has exited has no such line, which gives -1.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// No value means that the limit passed and the program was killed. The status of that kill is
// kept, so a later call returns it at once.
std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_ = status;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return exit_;
}

namespace {

// Reads once what is available within `limit`; empty at the end of the stream or time out.
bool ReadSome(int fd, std::string& into, std::size_t most, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  // A closed far end also wakes poll; read then gives 0 or an error, and both count as the end.
  const int polled = poll(&ready, 1, static_cast<int>(limit.count()));
  if (polled <= 0) return false;
  char buffer[65536];
  const ssize_t count = read(fd, buffer, most < sizeof buffer ? most : sizeof buffer);
  if (count <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(count));
  return true;
}

}  // namespace

std::string ReadUpTo(int fd, std::size_t size, std::chrono::milliseconds limit) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (bytes.size() < size) {
    // The limit covers the whole call, so each read gets only what remains. It is held at 0
    // because poll takes a negative time as no limit.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    if (!ReadSome(fd, bytes, size - bytes.size(), left)) break;
  }
  return bytes;
}

std::string ReadAll(int fd, std::chrono::milliseconds limit) {
  // Far more than any run writes: a program that writes without end fails the test, not the
  // machine.
  constexpr std::size_t kMost = 16 << 20;
  return ReadUpTo(fd, kMost, limit);
}

// With SIGPIPE ignored, a reader that has gone shows as a failed write and throws.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("write to the child");
    done += static_cast<std::size_t>(count);
  }
}

// A time out and a death by signal both give -1, which no exit code from 0 to 255 can equal.
int ExitCode(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

namespace {

std::array<int, 3> ChildEnds(const std::array<int, 3>& streams, const Pipe& in, const Pipe& out,
                             const Pipe& err) {
  const int own[3] = {in.read, out.write, err.write};
  std::array<int, 3> ends = streams;
  for (int standard = 0; standard < 3; ++standard) {
    if (ends[standard] == kOwnPipe) ends[standard] = own[standard];
  }
  return ends;
}

}  // namespace

// ChildEnds reads the pipes, so they have to be declared before `child` in the class: members are
// constructed in that order.
Session::Session(const std::string& program, const Start& start)
    : child(program, ChildEnds(start.streams, in, out, err), start.argv, start.environment) {
  // A stream that the caller supplied leaves its pipe unused, and the -1 set here tells Finish to
  // skip it.
  if (start.streams[0] != kOwnPipe) in.CloseWrite();
  if (start.streams[1] != kOwnPipe) out.CloseRead();
  if (start.streams[2] != kOwnPipe) err.CloseRead();
  in.CloseRead();
  // Had the test kept this end, reading the output would last until the time limit.
  out.CloseWrite();
  err.CloseWrite();
}

Outcome Session::Finish(const std::string& input) {
  // The input is fed from a thread so that any size of it can go in while output comes out.
  std::thread feeder([this, &input] {
    if (in.write < 0) return;
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t count = write(in.write, input.data() + done, input.size() - done);
      if (count < 0 && errno == EINTR) continue;
      // Stopping quietly matters here, since an exception leaving a thread would end the whole
      // test process.
      if (count <= 0) break;  // the program stopped reading
      done += static_cast<std::size_t>(count);
    }
    // Closing gives the program the end of its input, without which one that reads to the end
    // would not finish.
    in.CloseWrite();
  });
  Outcome outcome;
  if (out.read >= 0) outcome.out = ReadAll(out.read);
  if (err.read >= 0) outcome.err = ReadAll(err.read);
  outcome.exit_code = ExitCode(child.Wait());
  // Joining after Wait cannot hang on the program: once it is gone, a blocked write fails. It must
  // precede the return, as the thread uses `input` and this Session.
  feeder.join();
  return outcome;
}

Outcome Run(const std::string& program, const Start& start, const std::string& input) {
  return Session(program, start).Finish(input);
}

}  // namespace e2e
