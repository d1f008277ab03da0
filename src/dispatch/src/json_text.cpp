#include "kvo/dispatch/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "kvo/base/text.hpp"

namespace kvo::dispatch {

namespace {

void append_general(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Eight bytes at a time (the "has less / has zero byte" word tricks): each
// test is exact for "some byte of the word qualifies", which is all we ask.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Some byte of `word` is below `n` (n <= 128).
constexpr bool has_byte_below(std::uint64_t word, std::uint64_t n) {
    return ((word - kOnes * n) & ~word & kHighs) != 0;
}

// Some byte of `word` equals `c`.
constexpr bool has_byte(std::uint64_t word, unsigned char c) {
    const std::uint64_t v = word ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHighs) != 0;
}

// A control character, a quote or a backslash: JSON must escape it.
constexpr bool needs_escape(std::uint64_t word) {
    return has_byte_below(word, 0x20) || has_byte(word, '"') || has_byte(word, '\\');
}

void append_string(std::string& out, const std::string& text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    bool escape = false;
    bool wide = false;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        escape |= needs_escape(word);
        wide |= (word & kHighs) != 0;
    }
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        escape |= c < 0x20 || c == '"' || c == '\\';
        wide |= c >= 0x80;
    }
    // Valid UTF-8 goes out unchanged (no \u escapes for non-ASCII text);
    // anything that needs escaping or replacing takes the library's writer.
    if (escape || (wide && !is_valid_utf8(text))) return append_general(out, Json(text));
    out.reserve(out.size() + size + 2);
    out += '"';
    out.append(data, size);
    out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer n) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, end);
}

void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_string(out, it.key());
                out += ':';
                append_value(out, it.value());
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ',';
                first = false;
                append_value(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            return append_string(out, value.get_ref<const std::string&>());
        case Json::value_t::number_integer:
            return append_integer(out, value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return append_integer(out, value.get<std::uint64_t>());
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            out += "null";
            return;
        default:  // floating-point numbers, binary values: the library's own form
            return append_general(out, value);
    }
}

}  // namespace

std::string to_json_text(const Json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace kvo::dispatch
