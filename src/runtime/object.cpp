#include "runtime/object.h"

#include <cstdlib>

#include "runtime/exceptions.h"
#include "runtime/os.h"
#include "runtime/run.h"

namespace runtime {

void* Object::operator new(std::size_t size) {
  void* const instance = os::Allocate(size);
  if (instance == nullptr) {
    // Raised, EOutOfMemory would need memory of the heap that has just run out (the C++
    // runtime's reserve for exceptions may never have been made): the run ends here instead,
    // as it would have had the exception reached Run.
    std::exit(EndFailedRun(EOutOfMemory(OBJECTS2D_STATEMENT_ADDRESS())));
  }
  return instance;
}

void Object::operator delete(void* /*instance*/) noexcept { std::abort(); }

}  // namespace runtime
