/*
 * Checks read_manifest, which turns an update manifest's JSON text into an UpdateOffer with a
 * version, an archive URL and a signature for linux-x86_64. The checks run against a table of
 * accepted texts and refusals, each refusal identified by a fragment of its message. The remaining
 * tests check is_newer's ordering by semantic-version precedence against a running 0.1.7. They
 * also check that release_comment produces, and check_release_comment accepts, only the exact text
 * "KVO <version> linux-x86_64".
 */
#include <gtest/gtest.h>

#include "kvo/updater/manifest.hpp"

namespace kvo::updater {
namespace {

// A null `url` marks a manifest that must be refused. `error` is only consulted then.
struct Case {
    const char* name;
    std::string text;
    const char* url;    // expected url, or nullptr when refused
    const char* error;  // part of the refusal
};

// Any non-empty text serves here; accepted offers are only checked to keep a non-empty signature.
const std::string kSig = "dW50cnVzdGVkIGNvbW1lbnQ=";

// Wraps a `platforms` value in a manifest whose version is 0.2.0, the version every accepted case
// expects.
std::string platforms(const std::string& inner) {
    return R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05Z","platforms":)" +
           inner + "}";
}

// Cases carrying both a top-level URL and a platform entry for linux-x86_64 must take the platform
// entry. An entry only for another platform is refused.
const Case kCases[] = {
    {"platform entry", platforms(R"({"linux-x86_64":{"url":"https://h/a.tar.gz","signature":")" + kSig + R"("}})"),
     "https://h/a.tar.gz", nullptr},
    {"top-level url and signature",
     R"({"version":"0.2.0","url":"https://h/t.tar.gz","signature":")" + kSig + R"("})",
     "https://h/t.tar.gz", nullptr},
    {"platform entry wins over top level",
     R"({"version":"0.2.0","url":"https://h/t","signature":"x","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"y"}}})",
     "https://h/p", nullptr},
    {"other platforms only", platforms(R"({"darwin-aarch64":{"url":"https://h/m","signature":"s"}})"),
     nullptr, "no update for this platform"},
    {"not JSON", "<html>404</html>", nullptr, "not JSON"},
    {"truncated JSON", R"({"version":"0.2.0",)", nullptr, "not JSON"},
    {"JSON but not an object", R"(["0.2.0"])", nullptr, "not a JSON object"},
    {"no version", R"({"url":"https://h/a","signature":"s"})", nullptr, "no `version`"},
    {"version a number", R"({"version":2,"url":"https://h/a","signature":"s"})", nullptr, "not text"},
    {"version not semantic", R"({"version":"0.2","url":"https://h/a","signature":"s"})", nullptr,
     "not a semantic version"},
    {"plain http archive", platforms(R"({"linux-x86_64":{"url":"http://h/a.tar.gz","signature":"s"}})"),
     nullptr, "not https"},
    {"file url", platforms(R"({"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}})"),
     nullptr, "not https"},
    {"https without a host", platforms(R"({"linux-x86_64":{"url":"https:///a","signature":"s"}})"),
     nullptr, "not https"},
    {"no signature", platforms(R"({"linux-x86_64":{"url":"https://h/a"}})"), nullptr,
     "no `signature`"},
    {"empty signature", platforms(R"({"linux-x86_64":{"url":"https://h/a","signature":""}})"),
     nullptr, "no `signature`"},
    {"platforms not an object", platforms(R"("linux-x86_64")"), nullptr, "not an object"},
    {"too large", R"({"version":"0.2.0","notes":")" + std::string(70'000, 'x') + R"("})", nullptr,
     "larger than"},
    {"nested deep", std::string(30'000, '[') + std::string(30'000, ']'), nullptr, "not a JSON object"},
};

// Each row of kCases runs as its own test.
class Manifest : public ::testing::TestWithParam<Case> {};

TEST_P(Manifest, ReadsTheOfferForThisPlatformOrRefuses) {
    const Case& c = GetParam();
    // For a refusal, the same Result carries the message that is searched for the case's fragment.
    Result<UpdateOffer> offer = read_manifest(c.text);
    if (c.url) {
        ASSERT_TRUE(offer) << offer.error().message;
        EXPECT_EQ(offer->url, c.url);
        EXPECT_EQ(offer->version, "0.2.0");
        EXPECT_FALSE(offer->signature.empty());
    } else {
        ASSERT_FALSE(offer) << "accepted";
        EXPECT_NE(offer.error().message.find(c.error), std::string::npos) << offer.error().message;
    }
}

// gtest names may hold only letters, digits and underscores, so every other character becomes '_'.
// For example, "not JSON" becomes "not_JSON". The cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Table, Manifest, ::testing::ValuesIn(kCases), [](const auto& test_case) {
    std::string n;
    for (const char* p = test_case.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(ManifestOffer, IsNewerOnlyAboveTheRunningVersionByPrecedence) {
    // Builds a top-level manifest offering `offered`. A parse failure counts as not newer, after
    // being reported.
    const auto newer = [](const char* offered) {
        Result<UpdateOffer> o = read_manifest(std::string(R"({"version":")") + offered +
                                              R"(","url":"https://h/a","signature":"s"})");
        EXPECT_TRUE(o) << offered;
        return o && *is_newer(*o, "0.1.7");
    };
    EXPECT_TRUE(newer("0.1.8"));
    // 10 > 7 numerically, though "10" sorts before "7" as text.
    EXPECT_TRUE(newer("0.1.10"));
    // A pre-release of a higher version still ranks above 0.1.7.
    EXPECT_TRUE(newer("0.2.0-beta.1"));
    EXPECT_FALSE(newer("0.1.7"));
    // Build metadata after '+' does not change precedence, so this equals 0.1.7.
    EXPECT_FALSE(newer("0.1.7+1"));
    // A pre-release ranks below its own release.
    EXPECT_FALSE(newer("0.1.7-rc.9"));
    EXPECT_FALSE(newer("0.1.6"));
    EXPECT_FALSE(newer("0.0.99"));
}

// The signed trusted comment binds the archive to one version and platform:
// only the exact text passes.
TEST(ReleaseComment, NamesExactlyTheOfferedVersionAndThisPlatform) {
    // The expected text is "KVO", the version and the platform, separated by single spaces.
    EXPECT_EQ(release_comment("0.2.0"), "KVO 0.2.0 linux-x86_64");
    EXPECT_TRUE(check_release_comment("KVO 0.2.0 linux-x86_64", "0.2.0"));
    EXPECT_TRUE(check_release_comment("KVO 1.0.0-rc.1+b7 linux-x86_64", "1.0.0-rc.1+b7"));
    const std::pair<const char*, const char*> refused[] = {
        {"KVO 0.1.5 linux-x86_64", "9.9.9"},        // an older release relabelled
        {"KVO 0.2.0 linux-aarch64", "0.2.0"},       // signed for another platform
        {"KVO 0.2.0+1 linux-x86_64", "0.2.0"},      // same precedence, other release
        {"KVO 0.2.0 linux-x86_64 ", "0.2.0"},
        {"KVO 0.2.0 linux-x86_64 extra", "0.2.0"},
        {"KVO  0.2.0 linux-x86_64", "0.2.0"},
        {"kvo 0.2.0 linux-x86_64", "0.2.0"},
        {"KVO 0.2.0", "0.2.0"},
        {"", "0.2.0"},
    };
    for (const auto& [comment, version] : refused) {
        Result<void> r = check_release_comment(comment, version);
        ASSERT_FALSE(r) << '"' << comment << "\" accepted for " << version;
        // Each refusal quotes the text that was expected, built from the offered version.
        EXPECT_NE(r.error().message.find(std::string("not as \"KVO ") + version + " linux-x86_64\""),
                  std::string::npos)
            << r.error().message;
    }
}

}  // namespace
}  // namespace kvo::updater
