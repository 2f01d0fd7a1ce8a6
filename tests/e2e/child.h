#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// A started program. The descriptors become its standard input, output and error; -1 leaves
// that one closed. Every other descriptor of the test is closed in the child. The test's own
// standard descriptors must be open, so that none of the descriptors passed is 0, 1 or 2.
// `argv` is the whole of the program's arguments, its own name first; empty gives {program}.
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
  // Waits until the program sleeps in a call that waits (true), or `limit` passes.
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

// Reads until `size` bytes have arrived, the end of the stream, or `limit` passes.
std::string ReadUpTo(int fd, std::size_t size, std::chrono::milliseconds limit);
// Reads what arrives within `limit`, until the end of the stream (or 16 MiB).
std::string ReadAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));
void WriteAll(int fd, const std::string& bytes);

// The outcome of a run with its output and error gathered through pipes.
struct Outcome {
  std::string out;
  std::string err;
  int exit_code;  // -1 when the program did not exit normally
};

// Runs `program` with `input` piped in (then the end of input) and its output and error
// gathered through pipes.
Outcome RunPiped(const std::string& program, const std::string& input,
                 const std::vector<std::string>& environment = {});
// Runs `program` with given standard input and output descriptors, standard error gathered.
Outcome RunWith(const std::string& program, int input, int output,
                const std::vector<std::string>& environment = {},
                const std::vector<std::string>& argv = {});

}  // namespace e2e
