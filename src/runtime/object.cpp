#include "runtime/object.h"

#include "runtime/exceptions.h"
#include "runtime/os.h"

namespace runtime {

void* Object::operator new(std::size_t size) {
  void* const instance = os::Allocate(size);
  if (instance == nullptr) throw EOutOfMemory(OBJECTS2D_STATEMENT_ADDRESS());
  return instance;
}

}  // namespace runtime
