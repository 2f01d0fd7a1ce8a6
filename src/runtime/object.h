#pragma once

#include <cstddef>

#include "runtime/errors.h"

namespace runtime {

// The root of the program's classes: instances live on the heap, and an allocation the heap
// cannot serve raises EOutOfMemory.
class Object {
 public:
  OBJECTS2D_STATEMENT_END static void* operator new(std::size_t size);
  static void operator delete(void* instance) noexcept;
};

}  // namespace runtime
