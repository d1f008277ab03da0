/*
 * Table-driven tests for the predicates that decide which URLs may be opened and which names a
 * settings store may use. One suite runs url_in_allow_list over the opener patterns. Another runs
 * matches_external_open_pattern, which is stricter about what follows the scheme. The remaining
 * tests fix the length limits for URLs and store names and check is_plain_store_name case by case.
 */
#include <gtest/gtest.h>

#include "url_policy.hpp"

namespace kvo::shell {
namespace {

// Pairs a URL with its expected verdict; both URL suites share this type.
struct UrlCase {
    const char* url;
    bool allowed;
};
std::ostream& operator<<(std::ostream& os, const UrlCase& c) {
    // PrintToString escapes control characters, so failing cases that hold \r\n, \t or \x7f print
    // readably.
    return os << testing::PrintToString(std::string(c.url))
              << (c.allowed ? " allowed" : " refused");
}

class OpenerAllowList : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerAllowList, DecidesLikeTheTable) {
    EXPECT_EQ(url_in_allow_list(GetParam().url, opener_url_patterns()), GetParam().allowed);
}

// Lower-case http, https, mailto and tel pass when something follows the scheme. Other schemes,
// upper-case schemes, whitespace at either end, an empty host or address, control characters, a
// space in the host and a bad percent escape are refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, OpenerAllowList,
    testing::Values(
        UrlCase{"https://example.com", true}, UrlCase{"http://example.com/a/b?c=d#e", true},
        UrlCase{"https://user@example.com:8443/x%20y", true},
        UrlCase{"mailto:someone@example.com?subject=Hola", true},
        UrlCase{"tel:+34-600-000-000", true},
        // schemes that reach programs or scripts
        UrlCase{"file:///etc/passwd", false}, UrlCase{"file:/home/u/run.desktop", false},
        UrlCase{"smb://server/share/x.desktop", false}, UrlCase{"nfs://server/export", false},
        UrlCase{"javascript:alert(1)", false}, UrlCase{"data:text/html,<script>x</script>", false},
        UrlCase{"ftp://example.com", false}, UrlCase{"kvo://localhost/index.html", false},
        UrlCase{"vscode://x", false}, UrlCase{"/usr/bin/xterm", false}, UrlCase{"", false},
        // written almost like an allowed one
        UrlCase{" https://example.com", false}, UrlCase{"https://example.com ", false},
        UrlCase{"\thttps://example.com", false}, UrlCase{"https:evil", false},
        UrlCase{"https:/evil", false}, UrlCase{"https://", false}, UrlCase{"https:///path", false},
        UrlCase{"HTTPS://example.com", false}, UrlCase{"Mailto:a@b.c", false},
        UrlCase{"mailto:", false}, UrlCase{"tel:", false},
        UrlCase{"https://example.com/\r\nX-Injected: 1", false},
        UrlCase{"https://example.com/\n", false}, UrlCase{"https://exa mple.com", false},
        UrlCase{"https://example.com/%zz", false}, UrlCase{"https://example.com/\x7f", false}));

TEST(OpenerAllowList, RefusesAnOverlongUrl) {
    EXPECT_FALSE(is_openable_url("https://example.com/" + std::string(10000, 'a')));
    EXPECT_TRUE(is_openable_url("https://example.com/" + std::string(1000, 'a')));
}

class ExternalOpenPattern : public testing::TestWithParam<UrlCase> {};

// This check is separate from the allow list and can disagree with it: "tel:+34…" passes the allow
// list but fails here, because "+" is not a word character.
TEST_P(ExternalOpenPattern, DecidesLikeThePattern) {
    EXPECT_EQ(matches_external_open_pattern(GetParam().url), GetParam().allowed);
}

// Only a word character may follow the scheme, so bracketed hosts, a leading "-" or "." and "+" in
// phone numbers are refused, and the whole string must be a clean URL, not just its start.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ExternalOpenPattern,
    testing::Values(
        UrlCase{"https://example.com", true}, UrlCase{"http://a1/", true},
        UrlCase{"mailto:someone@example.com", true}, UrlCase{"tel:600000000", true},
        // \w+ then at least one more character
        UrlCase{"https://a", false}, UrlCase{"tel:1", false}, UrlCase{"mailto:a", false},
        // the first character after the scheme must be a word character
        UrlCase{"https://-x.example", false}, UrlCase{"mailto:.x@y", false},
        UrlCase{"tel:+34600000000", false}, UrlCase{"https://[::1]/x", false},
        // not the listed schemes
        UrlCase{"file:///bin/sh", false}, UrlCase{"/bin/sh", false}, UrlCase{"smb://srv/x", false},
        UrlCase{"javascript:alert(1)", false}, UrlCase{"httpsx://abc", false},
        // the pattern's prefix would pass; the rest must be a clean URL too
        UrlCase{"https://example.com\nfile:///bin/sh", false},
        UrlCase{"https://example.com file:///x", false}, UrlCase{" https://example.com", false}));

// A candidate store name paired with whether it counts as a plain file name.
struct NameCase {
    const char* name;
    bool plain;
};
class StoreNames : public testing::TestWithParam<NameCase> {};

TEST_P(StoreNames, OnlyPlainFileNames) {
    EXPECT_EQ(is_plain_store_name(GetParam().name), GetParam().plain) << GetParam().name;
}

// A leading dot or ".." inside a name is fine; the empty name, "." and "..", and any name holding
// a slash, a backslash or a newline are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, StoreNames,
    testing::Values(NameCase{"settings.json", true}, NameCase{"a..b.json", true},
                    NameCase{".settings.json", true}, NameCase{"", false}, NameCase{".", false},
                    NameCase{"..", false}, NameCase{"../settings.json", false},
                    NameCase{"a/b.json", false}, NameCase{"/etc/passwd", false},
                    NameCase{"a\\b.json", false}, NameCase{"a\nb", false}));

TEST(StoreNames, RefusesOverlongNames) {
    // 255 characters pass and 256 do not.
    EXPECT_TRUE(is_plain_store_name(std::string(255, 'a')));
    EXPECT_FALSE(is_plain_store_name(std::string(256, 'a')));
    // The explicit length 3 keeps the NUL inside the string, which is refused.
    EXPECT_FALSE(is_plain_store_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace kvo::shell
