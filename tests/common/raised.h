#pragma once

#include <optional>
#include <utility>

#include "runtime/exceptions.h"

// The EInOutError that `statement` raises, or none where it raises none: how a test expects a
// statement to fail (the tests' RaiseIoError, raised.cpp, throws it).
template <typename Statement>
std::optional<runtime::EInOutError> RaisedIoError(Statement&& statement) {
  try {
    std::forward<Statement>(statement)();
  } catch (const runtime::EInOutError& error) {
    return error;
  }
  return std::nullopt;
}
