/*
 * Forks a child on a pipe and gathers its output until the last write end closes, and only then
 * waits for it: a child blocked on a full pipe would never exit.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "child_output.h"

ChildOutput RunChild(const std::function<void(int write_end)>& body) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  const pid_t child = fork();
  if (child < 0) {
    // Saved first, because either close may change errno.
    const int number = errno;
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    throw std::system_error(number, std::generic_category());
  }
  if (child == 0) {
    body(pipe_ends[1]);
    _exit(127);
  }
  // While the parent held this end open, its read would never see the pipe's end.
  close(pipe_ends[1]);
  ChildOutput result;
  char buffer[512];
  for (ssize_t count; (count = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_ends[0]);
  if (waitpid(child, &result.status, 0) != child) {
    throw std::system_error(errno, std::generic_category());
  }
  return result;
}
