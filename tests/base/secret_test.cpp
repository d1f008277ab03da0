/*
 * Checks random_hex and same_secret. Sixty-four 16-byte tokens must each be 32 lowercase hex
 * digits with no repeats, and zero bytes give an empty string; same_secret is plain byte equality,
 * unequal lengths and embedded NULs included.
 */
#include <gtest/gtest.h>

#include <set>

#include "kvo/base/secret.hpp"

namespace kvo {
namespace {

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByteAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = random_hex(16);
        ASSERT_TRUE(token) << token.error().message;
        ASSERT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        EXPECT_TRUE(seen.insert(*token).second) << "repeated " << *token;
    }
    EXPECT_EQ(random_hex(0).value(), "");
}

TEST(SameSecret, IsPlainEqualityWhateverTheLengths) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"", "", true},          {"abc", "abc", true},   {"abc", "abd", false},
        {"abc", "ab", false},    {"ab", "abc", false},   {"", "a", false},
        {{"a\0b", 3}, {"a\0c", 3}, false},               {{"a\0b", 3}, {"a\0b", 3}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kvo
