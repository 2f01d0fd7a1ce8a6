#pragma once

#include <cstdint>

#include "runtime/os.h"

// The process's standard input, output and error as the platform has them (descriptors 0 to 2,
// or the standard handles), kept when this is made and put back when it goes, so that a test may
// put streams of its own in their place. Implemented once per platform.
class KeptStandardStreams {
 public:
  KeptStandardStreams();
  ~KeptStandardStreams();
  KeptStandardStreams(const KeptStandardStreams&) = delete;
  KeptStandardStreams& operator=(const KeptStandardStreams&) = delete;

  // Makes `handle`, a descriptor or a handle as a number, the stream; whether the system did.
  static bool Use(os::Stream stream, std::intptr_t handle);
  // The stream not open: a closed descriptor, no handle.
  static void UseMissing(os::Stream stream);

 private:
  std::intptr_t saved_[3]{};
};
