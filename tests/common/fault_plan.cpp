/*
 * Parses a fault plan without allocating: Parse cuts the text into views, PositiveNumber reads N,
 * and the caller's `take` accepts or refuses each entry. The views point into the plan's text,
 * which must outlive whatever keeps them.
 */
#include "fault_plan.h"

namespace fault_plan {

long PositiveNumber(std::string_view text) noexcept {
  constexpr long kLargest = 1'000'000'000;
  // The largest number accepted has ten digits. Leading zeros count among them: 007 is 7.
  if (text.empty() || text.size() > 10) return 0;
  long number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return 0;
    number = number * 10 + (digit - '0');
  }
  return number <= kLargest ? number : 0;
}

Error Parse(std::string_view text, Take take) noexcept {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    // A comma at the very end adds no entry, but one at the start or a doubled one makes an empty
    // entry, which is refused.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t first = entry.find(':');
    // A missing first colon carries over as npos, so the one check below covers both colons.
    const std::size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    if (second == std::string_view::npos) return {"not CALL:N:RESULT", entry};
    std::string_view number = entry.substr(first + 1, second - first - 1);
    const bool onwards = number.ends_with('+');
    // Only one plus is taken off: 2+ gives 2 and onwards, while 2++ leaves 2+, which is no number.
    if (onwards) number.remove_suffix(1);
    const Entry parsed{
        entry.substr(0, first), {PositiveNumber(number), onwards}, entry.substr(second + 1)};
    if (parsed.when.number == 0) return {"N is not a number from 1", entry};
    if (const char* refused = take(parsed)) return {refused, entry};
  }
  return {nullptr, {}};
}

}  // namespace fault_plan
