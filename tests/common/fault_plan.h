#pragma once

#include <string_view>

// The plan of a fault layer (tests/seam/seam_faults.cpp at the seam,
// tests/faults/syscall_faults.cpp below it on Linux): which calls fail, and how. A plan is a
// comma-separated list of CALL:N:RESULT or CALL:N+:RESULT. N counts CALL from 1; "N+" is that call
// and every later one. CALL and RESULT are the layer's own words, which it checks itself.
//
// The layers read their plans at their first call, which may come before main (the C library's
// first malloc): so nothing here needs the heap, static constructors or the C library's state.
namespace fault_plan {

// Which of the calls of one kind an entry is about.
struct When {
  long number;   // from 1
  bool onwards;  // and every call after it

  // Whether the `count`th call (counted from 1) is one of them.
  constexpr bool Hits(long count) const noexcept {
    return count == number || (onwards && count > number);
  }
};

// One CALL:N[+]:RESULT of a plan, pointing into the plan's text.
struct Entry {
  std::string_view call;
  When when;
  std::string_view result;
};

// What is wrong with a plan: `what`, in `where` (a part of the plan's text); `what` is nullptr
// for a plan without fault.
struct Error {
  const char* what;
  std::string_view where;
};

// Takes one entry into the layer; returns nullptr, or what is wrong with the entry.
using Take = const char* (*)(const Entry& entry);

// Splits `text` into its entries and hands each to `take`, in order, until one is refused.
// Returns the first fault: an entry that is not CALL:N[+]:RESULT, or one that `take` refused.
// An empty text is a plan of no entries.
Error Parse(std::string_view text, Take take) noexcept;

// The decimal number that is the whole of `text`, from 1 to a billion; 0 for any other text.
long PositiveNumber(std::string_view text) noexcept;

}  // namespace fault_plan
