/*
 * Table-driven checks of json_nesting_within with a limit of three: each case pairs a text with
 * whether its deepest bracket nesting stays within three levels. The cases show that depth is the
 * deepest single path, not a sum over siblings, and that brackets inside string literals never
 * count.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvo/dispatch/json_depth.hpp"

namespace {

struct DepthCase {
    const char* label;
    std::string text;
    bool within_three;
};

class JsonNesting : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonNesting, CountsOnlyBracketsOutsideStrings) {
    EXPECT_EQ(kvo::dispatch::json_nesting_within(GetParam().text, 3), GetParam().within_three);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNesting,
    testing::Values(DepthCase{"flat", R"({"a": 1})", true},
                    DepthCase{"three", R"({"a": [{"b": 1}]})", true},
                    DepthCase{"four", R"({"a": [{"b": []}]})", false},
                    DepthCase{"siblings_do_not_add", R"([[[1]], [[2]], {"a": {"b": 3}}])", true},
                    DepthCase{"brackets_in_strings", R"({"a": "[[[[{{{{"})", true},
                    DepthCase{"escaped_quote_stays_in_string", R"({"a": "\"[[[[\\"})", true},
                    DepthCase{"escaped_backslash_ends_string", R"(["\\", [[[1]]]])", false},
                    DepthCase{"stray_closers", "]]]}}}[[[", true}, DepthCase{"empty", "", true}),
    [](const testing::TestParamInfo<DepthCase>& test_case) { return std::string(test_case.param.label); });

}  // namespace
