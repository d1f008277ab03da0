#include "kvo/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kvo {

namespace {

// ICU's UTF-8 macros index with int32_t.
constexpr std::size_t kMaxIcuLength = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

std::string trim_unicode_space(std::string_view text) {
    // Text beyond 2 GiB is not the kind of name or tag a person types; it is
    // passed on unchanged rather than split into pieces for ICU.
    if (text.size() > kMaxIcuLength) return std::string(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    // One forward pass: `begin` is where the first non-blank code point
    // starts, `end` where the last one ends. An ill-formed sequence decodes
    // to a negative value and counts as non-blank.
    int32_t begin = -1;
    int32_t end = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (begin < 0) begin = start;
        end = i;
    }
    if (begin < 0) return {};
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_valid_utf8(std::string_view text) noexcept {
    // The well-formed byte sequences of RFC 3629, section 4. Written out
    // rather than through ICU's macros, which index with int32_t.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
    auto trail = [&](std::size_t at, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
        return at < n && s[at] >= lo && s[at] <= hi;
    };
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!trail(i + 1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            const uint8_t hi = b == 0xED ? 0x9F : 0xBF;  // no surrogates
            if (!trail(i + 1, lo, hi) || !trail(i + 2)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const uint8_t lo = b == 0xF0 ? 0x90 : 0x80;  // no overlong forms
            const uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
            if (!trail(i + 1, lo, hi) || !trail(i + 2) || !trail(i + 3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(std::min(bytes.size(), kMaxIcuLength))))
        .toUTF8String(out);
    return out;
}

}  // namespace kvo
