#pragma once

#include <cstdio>
#include <cstring>

#include "runtime/os.h"

// A test program that a test starts again, as a child, to see what os::ModuleName tells there:
// started with kOption alone, it prints that name and ends.
namespace module_name_child {

constexpr const char* kOption = "--module-name";

inline bool Asked(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], kOption) == 0; }

// Prints the name; 0 when all of it went out.
inline int Print() {
  char name[300];
  const std::size_t length = os::ModuleName(name, sizeof name);
  return std::fwrite(name, 1, length, stdout) == length && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace module_name_child
