/*
 * Keeps the standard descriptors as duplicates, and uses the value of an os::Stream directly as
 * its descriptor number.
 */
#include <unistd.h>

#include "kept_streams.h"

KeptStandardStreams::KeptStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
}

KeptStandardStreams::~KeptStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    // dup2 closes whatever a test left at `fd` before putting the kept one there.
    dup2(static_cast<int>(saved_[fd]), fd);
    close(static_cast<int>(saved_[fd]));
  }
}

bool KeptStandardStreams::Use(os::Stream stream, std::intptr_t handle) {
  const int fd = static_cast<int>(stream);
  return dup2(static_cast<int>(handle), fd) == fd;
}

void KeptStandardStreams::UseMissing(os::Stream stream) { close(static_cast<int>(stream)); }
