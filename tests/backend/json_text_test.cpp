/*
 * Checks that dispatch::to_json_text writes byte for byte the same text as the JSON library's
 * compact dump. It does this over a table of values, over every byte at every position of a
 * 19-byte string, and over a real listing page. The library side keeps non-ASCII bytes as written
 * and replaces invalid UTF-8 instead of throwing, so to_json_text must follow both rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvo/dispatch/json_text.hpp"
#include "test_support.hpp"

namespace kvo::test {
namespace {

std::string library_text(const Json& value) {
    // Indent -1 means no newlines or spaces, so the ' ' goes unused; false keeps non-ASCII bytes
    // unescaped; replace substitutes invalid UTF-8 rather than throwing, which the invalid_utf8
    // cases rely on.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct TextCase {
    const char* label;
    Json value;
};

class JsonText : public testing::TestWithParam<TextCase> {};

// The fast writer must write exactly what the library writes.
TEST_P(JsonText, MatchesTheLibrarysCompactForm) {
    EXPECT_EQ(dispatch::to_json_text(GetParam().value), library_text(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonText,
    testing::Values(
        TextCase{"null", Json(nullptr)}, TextCase{"booleans", Json::array({true, false})},
        TextCase{"integer_range", Json::array({INT64_MIN, INT64_MAX, 0, -1})},
        TextCase{"unsigned_max", Json(std::numeric_limits<std::uint64_t>::max())},
        TextCase{"floats", Json::array({1.5, -0.0, 1e300, 0.1, 3.0})},
        TextCase{"not_finite", Json::array({std::nan(""), INFINITY})},
        TextCase{"empty_containers",
                 Json::array({Json::object(), Json::array(), Json::array({Json::object()})})},
        TextCase{"escapes", Json("quote \" backslash \\ tab \t nl \n cr \r bs \b ff \f")},
        TextCase{"control_and_del", Json(std::string("\x01\x1f\x7f", 3))},
        TextCase{"nul", Json(std::string("a\0b", 3))},
        TextCase{"non_ascii", Json("Silla école 椅子 😀 \xE2\x80\xA8")},
        TextCase{"invalid_utf8", Json("caf\xE9 \xFF\xFE end")},
        TextCase{"invalid_and_escape", Json("\xC3\"")},
        TextCase{"keys_escaped", Json{{"a\"b", 1}, {"\xFF", 2}, {"é", 3}}},
        TextCase{"ordered_members", Json::parse(R"({"z": 1, "a": [1, {"y": null, "b": "x"}]})")}),
    [](const testing::TestParamInfo<TextCase>& test_case) { return std::string(test_case.param.label); });

// Every byte value at every place of a string long enough for the
// eight-byte scan and its tail, alone and next to a non-ASCII letter.
TEST(JsonTextBytes, EveryByteAtEveryPlaceMatchesTheLibrary) {
    for (int byte = 0; byte < 256; ++byte) {
        // 19 bytes give two full eight-byte blocks plus a three-byte tail, so the tested byte
        // lands in each block and in the tail.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            ASSERT_EQ(dispatch::to_json_text(Json(text)), library_text(Json(text)))
                << "byte " << byte << " at " << at;
            // Overwrites two bytes with the two-byte letter, at 0–1, or at 1–2 when the tested
            // byte is at 0, so the length stays 19.
            text.replace(at == 0 ? 1 : 0, 2, "\xC3\xA9");
            ASSERT_EQ(dispatch::to_json_text(Json(text)), library_text(Json(text)))
                << "byte " << byte << " at " << at << " beside é";
        }
    }
}

TEST(JsonTextOfAnswers, ListingPageIsWrittenAsTheLibraryWritesIt) {
    auto state = in_memory_state();
    // Five rows that alternate a quoted name with a non-ASCII one, all with a tab in the tags, so
    // the page needs escapes and multibyte text; no library is selected, so they go into the
    // in-memory catalogue.
    for (int i = 0; i < 5; ++i) {
        const auto created = dispatch::dispatch("create_catalog_asset",
                                                Json{{"input",
                                                      {{"id", "id-" + std::to_string(i)},
                                                       {"name", i % 2 ? "école" : "chair \"big\""},
                                                       {"tags", "tab\there"},
                                                       {"asset_rel_paths", {"assets/x/a.obj"}},
                                                       {"cover_rel_paths", Json::array()},
                                                       {"categories", {"3d"}}}}},
                                                *state);
        ASSERT_TRUE(created) << created.error().message;
    }
    const auto page =
        dispatch::dispatch("list_catalog_assets", Json{{"page", 1}, {"pageSize", 48}}, *state);
    ASSERT_TRUE(page);
    ASSERT_EQ((*page)["items"].size(), 5u);
    EXPECT_EQ(dispatch::to_json_text(*page), library_text(*page));
}

}  // namespace
}  // namespace kvo::test
