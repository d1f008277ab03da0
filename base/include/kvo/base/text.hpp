#pragma once
// Unicode text rules shared by every library: well-formed UTF-8 and the
// trimming of white space as Unicode defines it.

#include <string>
#include <string_view>

namespace kvo {

// True when `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// Removes leading and trailing white space as Unicode defines it (the
// White_Space property: ASCII blanks, NO-BREAK SPACE, IDEOGRAPHIC SPACE,
// LINE SEPARATOR, ...); nothing else is changed. Bytes that are not valid
// UTF-8 count as text, so they are never dropped and never split.
[[nodiscard]] std::string trim_unicode_space(std::string_view text);

// `bytes` as text: every ill-formed UTF-8 sequence becomes U+FFFD (file
// names on Linux are bytes; what a person reads must be text).
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace kvo
