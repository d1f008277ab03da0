/*
 * Parses semantic-version text into a SemVer and orders two SemVer values by precedence.
 * parse_semver works from the right. It takes build metadata after the first '+', then pre-release
 * identifiers after the first '-' in what is left, then exactly three dot-separated numbers. The
 * anonymous helpers check identifier characters, digit runs and leading zeros for those steps.
 * compare_precedence reads only major, minor, patch and pre_release, so build text never affects
 * ordering.
 */
#include "kvo/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kvo::updater {
namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    // "0" is accepted but "01" is refused. A digit run above the uint64 maximum makes from_chars
    // report out of range, which also fails.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// Splits at '.', each part non-empty and made of identifier characters.
bool split_identifiers(std::string_view s, std::vector<std::string>& out) {
    if (s.empty()) return false;
    for (;;) {
        const std::size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        // Catches "a..b", a leading dot and a trailing dot such as "rc.".
        if (part.empty()) return false;
        for (char c : part)
            if (!is_ident_char(c)) return false;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const auto bad = [&] { return fail("not a semantic version: \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view rest = text;

    // Build is cut off first, so a '-' inside it, as in "1.0.0+build-5", is not taken as the start
    // of a pre-release. Its identifiers are only checked; build keeps the raw text.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::vector<std::string> ids;
        if (!split_identifiers(rest.substr(plus + 1), ids)) return bad();
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    // Only the first '-' splits, and later dashes stay inside identifiers: "1.0.0-rc-1" gives the
    // single identifier "rc-1".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        if (!split_identifiers(rest.substr(dash + 1), v.pre_release)) return bad();
        for (const std::string& id : v.pre_release)
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return bad();
        if (!parse_number(rest.substr(0, dot), *parts[i])) return bad();
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Numeric identifiers compare as numbers; without leading zeros,
            // the longer one is the larger (and no overflow is possible).
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher, so alpha ranks below
    // alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kvo::updater
