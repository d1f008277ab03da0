#pragma once
// Unicode helpers for text crossing the command boundary.

#include <string>
#include <string_view>

namespace kvo {

// Removes leading and trailing white space as Unicode defines it (ICU's
// u_isUWhiteSpace: ASCII blanks, NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE
// SEPARATOR, ...); nothing else is changed. Bytes that are not valid UTF-8
// count as text, so they are never dropped and never split.
std::string trim_unicode_space(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kvo
