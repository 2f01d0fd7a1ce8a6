#pragma once

#include <cstddef>

#include "runtime/statement.h"

namespace runtime {

// The root of the program's classes: instances live on the heap that the seam gives, and an
// allocation the heap cannot serve ends the run with the report of EOutOfMemory.
class Object {
 public:
  OBJECTS2D_STATEMENT_END static void* operator new(std::size_t size);
  // Declared and never defined: no instance is ever released (they end with the process, see
  // os::Allocate), so a delete of one fails to link. The constructors throw nothing, so no
  // new-expression calls it.
  static void operator delete(void* instance) noexcept;
};

}  // namespace runtime
