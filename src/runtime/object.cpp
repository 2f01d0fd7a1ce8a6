#include "runtime/object.h"

#include <cstdlib>

#include "runtime/exceptions.h"
#include "runtime/os.h"
#include "runtime/run.h"

namespace runtime {

void* Object::operator new(std::size_t size) {
  void* const instance = os::Allocate(size);
  if (instance == nullptr) {
    // The run ends here, as at a failed check.
    EndFailedRun(EOutOfMemory(OBJECTS2D_STATEMENT_ADDRESS()));
  }
  return instance;
}

void Object::operator delete(void* /*instance*/) noexcept { std::abort(); }

}  // namespace runtime
