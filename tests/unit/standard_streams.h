#pragma once

#include "runtime/text_in.h"
#include "runtime/text_out.h"

namespace runtime {

// The tests' way to start the program's standard streams afresh, as a run starts them: not
// yet opened, nothing buffered, no failure and no end of input met. Under Wine every unit test
// runs in one process, and the streams would otherwise carry what one test left to the next.
class StandardStreamsForTesting {
 public:
  static void Restart() noexcept {
    Output() = TextOut{os::Stream::Output};
    Input() = TextIn{os::Stream::Input};
  }
};

}  // namespace runtime
