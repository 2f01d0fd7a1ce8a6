#pragma once

#include <string_view>

namespace runtime {

// The text that the runtime's table gives I/O error `number`, or an empty text where it has
// none and the message names the number.
std::string_view TableMessage(int number) noexcept;

}  // namespace runtime
