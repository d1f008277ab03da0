#pragma once
// A guard to run on request text before it is parsed.
//
// Parsing into Json (an ordered JSON object keeps its members in a vector)
// copies a member's value recursively whenever the vector grows, so a request
// nested a few hundred thousand levels deep overflows the stack inside the
// parser. Requests of this program are at most four levels deep; refuse
// anything deeper than a generous limit before parsing.

#include <cstddef>
#include <string_view>

namespace kvo::dispatch {

inline constexpr std::size_t kMaxRequestDepth = 512;

// True when no array or object in `text` is nested more than `max_depth`
// levels deep. Brackets inside strings do not count; text that is not JSON is
// left for the parser to refuse.
bool json_nesting_within(std::string_view text, std::size_t max_depth) noexcept;

}  // namespace kvo::dispatch
