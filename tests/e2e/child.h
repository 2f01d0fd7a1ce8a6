#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The harness of the end-to-end tests: programs started on pipes, files and pseudo-terminals.
// Linking it in also sets the test process up for them (see child.cpp).
namespace e2e {

// A pipe whose ends close with it.
struct Pipe {
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead();
  void CloseWrite();
  int read = -1;
  int write = -1;
};

// A pseudo-terminal in raw mode: the program's console is the slave, the test's side the master.
struct Terminal {
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  void CloseMaster();
  void CloseSlave();
  int master = -1;
  int slave = -1;
};

// A started program. The descriptors become its standard input, output and error; -1 leaves
// that one closed. Every other descriptor of the test is closed in the child. The test's own
// standard descriptors are open (child.cpp sees to it), so none of those passed is 0, 1 or 2.
// `argv` is the whole of the program's arguments, its own name first; empty gives {program}.
// `environment` is added to the test's own.
class Child {
 public:
  Child(const std::string& program, std::array<int, 3> descriptors,
        const std::vector<std::string>& argv = {},
        const std::vector<std::string>& environment = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits until the program sleeps in a call that waits (true), or it ends or `limit` passes
  // (false).
  bool WaitUntilAsleep(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The peak resident size of the running program itself, in KiB.
  long PeakResidentKib() const;
  // Waits for the end and returns the status as waitpid gives it; kills the child and returns
  // nothing if it takes longer than `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  pid_t pid_;
  std::optional<int> exit_;
};

// The exit code in a status that waitpid gave; -1 for none or a run that did not exit.
int ExitCode(const std::optional<int>& status);

// Reads until `size` bytes have arrived, the end of the stream, or `limit` passes; with a limit
// of 0, of what has arrived already.
std::string ReadUpTo(int fd, std::size_t size, std::chrono::milliseconds limit);
// Reads what arrives within `limit`, until the end of the stream (or 16 MiB).
std::string ReadAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));
void WriteAll(int fd, const std::string& bytes);

// Where a standard stream of a session goes, besides a descriptor of the test's: to a pipe of
// the session's own, or nowhere (the stream is closed).
inline constexpr int kOwnPipe = -2;
inline constexpr int kClosed = -1;

// How a session starts its program: standard input, output and error, the arguments and the
// variables added to the environment, as `Child` takes them.
struct Start {
  std::array<int, 3> streams{kOwnPipe, kOwnPipe, kOwnPipe};
  // With initializers of their own, a designated initializer may leave them out (g++ warns).
  std::vector<std::string> argv{};
  std::vector<std::string> environment{};
};

// The outcome of a run: what came through the session's output and error pipes, and how it
// ended.
struct Outcome {
  std::string out;
  std::string err;
  int exit_code;  // -1 when the program did not exit normally
};

// A program started with its standard streams on pipes of the session's own, or on descriptors
// of the test's. The program's ends of the pipes are closed here as soon as it has them, so
// that each pipe ends when the program lets go of it; a pipe it does not use is closed whole.
class Session {
 public:
  explicit Session(const std::string& program, const Start& start = {});
  // Feeds `input` into the input pipe if it is still open and ends it, gathers what comes
  // through the output and error pipes still open until they end, and waits for the exit.
  Outcome Finish(const std::string& input = "");

  Pipe in;
  Pipe out;
  Pipe err;
  Child child;
};

// A whole run: Session(program, start).Finish(input).
Outcome Run(const std::string& program, const Start& start = {}, const std::string& input = "");

}  // namespace e2e
