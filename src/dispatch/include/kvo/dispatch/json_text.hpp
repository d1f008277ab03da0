#pragma once
// Writing answers as JSON text.

#include <string>

#include "kvo/base/json.hpp"

namespace kvo::dispatch {

// The compact JSON text of `value`, byte for byte what
//   value.dump(-1, ' ', false, Json::error_handler_t::replace)
// writes: text that is not valid UTF-8 becomes U+FFFD instead of throwing.
// Strings that need no escaping are copied whole rather than walked byte by
// byte, which makes writing a page of listing results several times faster.
std::string to_json_text(const Json& value);

}  // namespace kvo::dispatch
