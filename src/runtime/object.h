#pragma once

#include <cstddef>

namespace runtime {

// The root of the program's classes: instances live on the heap, and an allocation the heap
// cannot serve raises EOutOfMemory.
class Object {
 public:
  [[gnu::noinline]] static void* operator new(std::size_t size);
  static void operator delete(void* instance) noexcept;
};

}  // namespace runtime
