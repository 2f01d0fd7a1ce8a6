/*
 * Swaps the process's standard handles through SetStdHandle, which only changes the recorded
 * value. Nothing is duplicated or closed here, so the kept handles must stay open until the
 * destructor puts them back.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "kept_streams.h"

namespace {

// Indexed by the value of os::Stream, so the order here must match that enumeration.
constexpr DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

}  // namespace

KeptStandardStreams::KeptStandardStreams() {
  for (int i = 0; i < 3; ++i)
    saved_[i] = reinterpret_cast<std::intptr_t>(GetStdHandle(kStandard[i]));
}

KeptStandardStreams::~KeptStandardStreams() {
  for (int i = 0; i < 3; ++i) {
    SetStdHandle(kStandard[i],
                 reinterpret_cast<HANDLE>(saved_[i]));  // NOLINT(performance-no-int-to-ptr)
  }
}

bool KeptStandardStreams::Use(os::Stream stream, std::intptr_t handle) {
  return SetStdHandle(kStandard[static_cast<int>(stream)],
                      reinterpret_cast<HANDLE>(handle)) != 0;  // NOLINT(performance-no-int-to-ptr)
}

void KeptStandardStreams::UseMissing(os::Stream stream) {
  SetStdHandle(kStandard[static_cast<int>(stream)], nullptr);
}
