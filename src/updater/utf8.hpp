#pragma once
// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).

#include <string_view>

namespace kvo::updater {

[[nodiscard]] bool is_utf8(std::string_view text);

}  // namespace kvo::updater
