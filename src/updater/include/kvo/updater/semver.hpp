#pragma once
// Semantic versions (2.0.0): MAJOR.MINOR.PATCH[-pre.release][+build].
// Precedence counts the pre-release identifiers and ignores build metadata,
// so 0.1.7+1 is not newer than 0.1.7, and 1.0.0-rc.1 comes before 1.0.0.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"

namespace kvo::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers, in order
    std::string build;                     // ignored by precedence
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers,
// only [0-9A-Za-z-] in identifiers, numbers that fit 64 bits.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// Precedence order (build metadata ignored).
[[nodiscard]] std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace kvo::updater
