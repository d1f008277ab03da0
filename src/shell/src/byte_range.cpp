/*
 * Parses a single-range Range header against a file size. The unit before '=' must be bytes in any
 * letter case, the bounds are split at the first dash, and each side is read by a decimal reader
 * that saturates on overflow. The result is clamped to the file, so last never exceeds size minus
 * one.
 */
#include "byte_range.hpp"

#include <limits>
#include <optional>

namespace kvo::shell {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; a value beyond 64 bits saturates (it lies past the end
// of any file).
std::optional<std::uint64_t> number(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Saturates instead of wrapping: once value*10+digit would pass the maximum, value sticks
        // at kHuge, which lies past any file. So a start with thirty nines becomes unsatisfiable
        // rather than a small wrapped offset.
        value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
    }
    return value;
}

bool unit_is_bytes(std::string_view unit) noexcept {
    constexpr std::string_view kBytes = "bytes";
    if (unit.size() != kBytes.size()) return false;
    for (std::size_t i = 0; i < unit.size(); ++i)
        if ((unit[i] | 0x20) != kBytes[i]) return false;
    return true;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) noexcept {
    const ByteRange whole{};
    const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable, 0, 0};
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq)))) return whole;
    const std::string_view bounds = trim(header.substr(eq + 1));
    if (bounds.find(',') != std::string_view::npos) return whole;  // several ranges
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = bounds.substr(0, dash);
    const std::string_view to = bounds.substr(dash + 1);

    if (from.empty()) {  // the last n bytes
        const auto n = number(to);
        if (!n) return whole;
        if (*n == 0 || size == 0) return unsatisfiable;
        // A suffix longer than the file takes all of it: with size 100, bytes=-500 gives 0..99,
        // and bytes=-30 gives 70..99.
        return {ByteRange::Kind::Part, size - (*n < size ? *n : size), size - 1};
    }
    const auto first = number(from);
    if (!first) return whole;
    std::uint64_t last = kHuge;
    if (!to.empty()) {
        const auto end = number(to);
        if (!end || *end < *first) return whole;
        last = *end;
    }
    if (*first >= size) return unsatisfiable;
    return {ByteRange::Kind::Part, *first, last < size - 1 ? last : size - 1};
}

}  // namespace kvo::shell
