#pragma once

#include <cstddef>

#include "runtime/statement.h"

namespace runtime {

// The root of the program's classes: instances live on the heap that the seam gives, and an
// allocation the heap cannot serve ends the run with the report of EOutOfMemory.
class Object {
 public:
  OBJECTS2D_STATEMENT_END static void* operator new(std::size_t size);
  // Never called: no instance is released (they end with the process, see os::Allocate) and the
  // constructors throw nothing. A new-expression may refer to it all the same, for a constructor
  // that throws, so it is defined, and ends the run.
  static void operator delete(void* instance) noexcept;
};

}  // namespace runtime
