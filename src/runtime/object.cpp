#include "runtime/object.h"

#include <cstdlib>

#include "runtime/errors.h"

namespace runtime {

void* Object::operator new(std::size_t size) {
  void* const instance = std::malloc(size);
  if (instance == nullptr) throw EOutOfMemory(__builtin_return_address(0));
  return instance;
}

void Object::operator delete(void* instance) noexcept { std::free(instance); }

}  // namespace runtime
