/*
 * Checks the semantic-versioning parser and its precedence comparison. Each pair in the table is
 * compared in both orders, so every result must flip sign when the arguments swap. A separate list
 * of malformed strings must each be refused by parse_semver.
 */
#include <gtest/gtest.h>

#include "kvo/updater/semver.hpp"

namespace kvo::updater {
namespace {

struct Order {
    const char* a;
    const char* b;
    // The test reduces compare_precedence's result to -1, 0 or 1 before comparing it with this
    // value.
    int sign;  // sign of a <=> b
};

// The precedence examples of semantic versioning, plus the cases an updater
// gets wrong when it compares text or drops parts.
const Order kOrders[] = {
    {"0.1.7", "0.1.7", 0},
    {"0.1.7+1", "0.1.7", 0},
    {"0.1.7+build.5", "0.1.7+build.9", 0},
    {"0.1.8", "0.1.7", 1},
    {"0.1.10", "0.1.9", 1},
    {"0.2.0", "0.1.99", 1},
    {"1.0.0", "0.99.99", 1},
    {"10.0.0", "9.0.0", 1},
    {"1.0.0-alpha", "1.0.0", -1},
    {"0.1.8-rc.1", "0.1.7", 1},
    {"0.1.7-rc.1", "0.1.7", -1},
    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
    {"1.0.0-alpha.beta", "1.0.0-beta", -1},
    {"1.0.0-beta", "1.0.0-beta.2", -1},
    {"1.0.0-beta.2", "1.0.0-beta.11", -1},
    {"1.0.0-beta.11", "1.0.0-rc.1", -1},
    {"1.0.0-rc.1", "1.0.0", -1},
    {"1.0.0-1", "1.0.0-a", -1},
    {"1.0.0-a-b", "1.0.0-a", 1},
    {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
    {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", 1},
};

class Precedence : public ::testing::TestWithParam<Order> {};

TEST_P(Precedence, FollowsSemanticVersioning) {
    const auto [a, b, sign] = GetParam();
    Result<SemVer> va = parse_semver(a);
    Result<SemVer> vb = parse_semver(b);
    ASSERT_TRUE(va) << a;
    ASSERT_TRUE(vb) << b;
    // Only the sign of the result is checked, so any negative or positive value passes.
    const auto c = compare_precedence(*va, *vb);
    EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, sign) << a << " vs " << b;
    // Swapping the arguments must negate the sign, which catches a comparison that looks at only
    // one side.
    const auto r = compare_precedence(*vb, *va);
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, -sign) << b << " vs " << a;
}

INSTANTIATE_TEST_SUITE_P(Table, Precedence, ::testing::ValuesIn(kOrders));

class NotSemantic : public ::testing::TestWithParam<const char*> {};

TEST_P(NotSemantic, IsRefused) {
    EXPECT_FALSE(parse_semver(GetParam())) << GetParam();
}

// Covers missing or extra parts, a v prefix, leading zeros, empty identifiers, characters outside
// letters, digits and hyphens, surrounding whitespace, a trailing newline, and a major version one
// past the largest 64-bit unsigned value.
INSTANTIATE_TEST_SUITE_P(Table, NotSemantic,
                         ::testing::Values("", "0.1", "0.1.7.1", "v0.1.8", "01.1.7", "0.01.7",
                                           "0.1.07", "0.1.7-", "0.1.7+", "0.1.7-rc..1",
                                           "0.1.7-01", "0.1.7-rc_1", "0.1.7+build+x", "1.2.x",
                                           " 0.1.8", "0.1.8 ", "-1.0.0", "1.0.0-ä",
                                           "18446744073709551616.0.0", "0.1.7\n"));

}  // namespace
}  // namespace kvo::updater
