#pragma once

#include <functional>
#include <string>

// A child process of the test and what it wrote: `body` runs in a fork, given the write end of a
// pipe, and ends it with _exit (or an exec); the test reads the pipe to its end and waits for
// the child. The pipe is close-on-exec: a program that the child starts gets it as a standard
// stream only where the child puts it there.
struct ChildOutput {
  std::string output;
  int status = 0;  // as waitpid gives it
};

// A failed pipe, fork or wait throws std::system_error.
ChildOutput RunChild(const std::function<void(int write_end)>& body);
