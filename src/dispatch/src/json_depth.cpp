/*
 * Checks, without parsing, that JSON text nests no deeper than max_depth by counting brackets
 * outside strings. Backslash escapes are tracked so that \" does not end a string. A closer at
 * depth 0 is ignored.
 */
#include "kvo/dispatch/json_depth.hpp"

namespace kvo::dispatch {

bool json_nesting_within(std::string_view text, std::size_t max_depth) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, "[[[" fails at its third bracket.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace kvo::dispatch
