/*
 * Table-driven tests of the UTF-8 text helpers: trim_unicode_space, is_valid_utf8 and
 * to_valid_utf8. Each parameterised case carries a label that the name lambda turns into the
 * test's name, so labels must be unique and usable as identifiers. The trim cases show that only
 * recognised white-space code points at either end are removed. Invalid, truncated and NUL bytes
 * count as ordinary text.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvo/base/text.hpp"

namespace {

// One trim case: a label for the test name, the input bytes and the expected trimmed bytes.
struct TrimCase {
    const char* label;
    std::string input;
    std::string expected;
};

class TrimUnicodeSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeSpace, RemovesOnlyOuterWhiteSpace) {
    EXPECT_EQ(kvo::trim_unicode_space(GetParam().input), GetParam().expected);
}

// Inner blanks survive, and trimming stops at the first byte that is not a whole white-space
// sequence. So "x \xC2" keeps its space, because the lone lead byte after it is text. The NUL case
// builds its strings with an explicit length of 3 so the NULs are not cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimUnicodeSpace,
    testing::Values(TrimCase{"plain", "Chair", "Chair"},
                    TrimCase{"ascii_blanks", " \t\r\n Chair \v\f", "Chair"},
                    TrimCase{"inner_blanks_kept", "  old  oak chair ", "old  oak chair"},
                    TrimCase{"no_break_space",
                             "\xC2\xA0"
                             "Chair"
                             "\xC2\xA0",
                             "Chair"},
                    TrimCase{"ideographic_space", "\xE3\x80\x80椅子\xE3\x80\x80", "椅子"},
                    TrimCase{"line_separator_and_nel", "\xE2\x80\xA8x\xC2\x85", "x"},
                    TrimCase{"em_space", "\xE2\x80\x83x", "x"},
                    // Zero-width space is a format character, not white space.
                    TrimCase{"zero_width_space_kept", "\xE2\x80\x8Bx\xE2\x80\x8B",
                             "\xE2\x80\x8Bx\xE2\x80\x8B"},
                    TrimCase{"only_blanks", " \xC2\xA0\xE3\x80\x80\t", ""},
                    TrimCase{"empty", "", ""},
                    TrimCase{"invalid_bytes_are_text", " \xFF x \xC3 ", "\xFF x \xC3"},
                    // A truncated NO-BREAK SPACE lead byte is not white space.
                    TrimCase{"truncated_sequence_kept", "x \xC2", "x \xC2"},
                    TrimCase{"nul_is_not_blank", std::string("\0a\0", 3), std::string("\0a\0", 3)}),
    [](const testing::TestParamInfo<TrimCase>& test_case) { return std::string(test_case.param.label); });

// One validity case: label, input bytes and whether the input is well-formed UTF-8.
struct Utf8Case {
    const char* label;
    std::string input;
    bool valid;
};

class ValidUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, AcceptsOnlyWellFormedText) {
    EXPECT_EQ(kvo::is_valid_utf8(GetParam().input), GetParam().valid);
}

// Overlong forms, a surrogate, a code point above the four-byte maximum, a sequence cut short and
// a byte that can never appear are all rejected; the empty string is valid.
INSTANTIATE_TEST_SUITE_P(Cases, ValidUtf8,
                         testing::Values(Utf8Case{"ascii", "abc", true},
                                         Utf8Case{"empty", "", true},
                                         Utf8Case{"two_byte", "\xC3\xA9", true},
                                         Utf8Case{"three_byte", "\xE2\x82\xAC", true},
                                         Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true},
                                         Utf8Case{"max_code_point", "\xF4\x8F\xBF\xBF", true},
                                         Utf8Case{"lone_continuation", "\x80", false},
                                         Utf8Case{"overlong_two_byte", "\xC0\xAF", false},
                                         Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", false},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", false},
                                         Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                                         Utf8Case{"truncated", "ab\xE2\x82", false},
                                         Utf8Case{"invalid_byte", "\xFF", false}),
                         [](const testing::TestParamInfo<Utf8Case>& test_case) {
                             // The label becomes the generated test's name.
                             return std::string(test_case.param.label);
                         });

}  // namespace

// Each ill-formed byte becomes U+FFFD, encoded as three bytes. The three-byte surrogate therefore
// gives three replacements, one per byte, and a lone lead byte at the end gives one.
TEST(ToValidUtf8, ReplacesOnlyIllFormedSequences) {
    const struct {
        std::string input, expected;
    } cases[] = {
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate, byte by byte
        {"x\xc3", "x\xef\xbf\xbd"},                                // cut short at the end
    };
    for (const auto& c : cases) EXPECT_EQ(kvo::to_valid_utf8(c.input), c.expected) << c.input;
}
