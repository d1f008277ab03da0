// Arguments that cannot be taken: each call fails with a message naming the
// key, the command and the reason, and nothing runs.

#include <gtest/gtest.h>

#include <string>

#include "args.hpp"
#include "command_table.hpp"
#include "test_support.hpp"

namespace kvo::test {
namespace {

// Builds an array nested levels deep: 1 gives [] and 3 gives [[[]]]. The cases use 1000 levels,
// and the expected message names only the outer type, an array.
Json deep_array(int levels) {
    Json value = Json::array();
    for (int i = 1; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
}

const std::string kRoot = "/kvo-no-such-root";  // never reached: decoding fails first

// Describes one refused call. label becomes the test name through the name generators below, and
// message is the exact error dispatch must return.
struct ArgCase {
    const char* label;
    const char* cmd;
    Json args;
    std::string message;
};

// The input record that the Records cases start from. Each case removes or replaces one member, so
// the expected error names only that member.
Json create_input() {
    return Json{{"id", "a1"},
                {"name", "Chair"},
                {"tags", "wood"},
                {"asset_rel_paths", Json::array()},
                {"cover_rel_paths", Json::array()},
                {"categories", Json::array()}};
}

// object is taken by value, so the caller's Json, such as kPage or the result of create_input(),
// is left as it was; with() works the same way.
Json without(Json object, const char* key) {
    object.erase(key);
    return object;
}

Json with(Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
}

// Builds the expected message: the key in backticks, then the command in backticks, then the
// reason.
std::string invalid(const char* key, const char* cmd, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + cmd + "`: " + reason;
}

// Each test gets a fresh in-memory state, so the empty-catalogue check below sees only what this
// case did.
class RefusedArguments : public testing::TestWithParam<ArgCase> {
  protected:
    std::shared_ptr<server::AppState> state = in_memory_state();
};

TEST_P(RefusedArguments, FailWithKeyCommandAndReason) {
    const ArgCase& c = GetParam();
    const auto answer = dispatch::dispatch(c.cmd, c.args, *state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.message);
    // The state must stay unpoisoned after a refused call, and a valid listing afterwards must
    // succeed with total 0.
    EXPECT_FALSE(state->poisoned());
    // Nothing was written: the catalogue is still empty.
    const auto page =
        dispatch::dispatch("list_catalog_assets", Json{{"page", 1}, {"pageSize", 48}}, *state);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ((*page)["total"], 0);
}

// Shared command name for the listing cases. kPage is a request it accepts, as the fixture's own
// listing shows.
const char* kList = "list_catalog_assets";
// A valid listing request; the OptionalStrings cases add one bad member to it with with().
const Json kPage = Json{{"page", 1}, {"pageSize", 48}};

// Integers are typed by their JSON form, not their value: 1.0 and 1e3 are refused as
// floating-point, and 9223372036854775808 and -9223372036854775809 each get their own message.
// With both keys bad, page is reported, not pageSize. Arguments that are not an object are also
// reported against page.
INSTANTIATE_TEST_SUITE_P(
    Integers, RefusedArguments,
    testing::Values(
        ArgCase{"fraction", kList, Json::parse(R"({"page": 1.5, "pageSize": 48})"),
                invalid("page", kList, "expected a 64-bit integer, found a floating-point number")},
        ArgCase{"whole_fraction", kList, Json::parse(R"({"page": 1.0, "pageSize": 48})"),
                invalid("page", kList, "expected a 64-bit integer, found a floating-point number")},
        ArgCase{
            "exponent", kList, Json::parse(R"({"page": 1, "pageSize": 1e3})"),
            invalid("pageSize", kList, "expected a 64-bit integer, found a floating-point number")},
        ArgCase{"string_of_digits", kList, Json::parse(R"({"page": "1", "pageSize": 48})"),
                invalid("page", kList, "expected a 64-bit integer, found a string")},
        ArgCase{"above_int64", kList,
                Json::parse(R"({"page": 9223372036854775808, "pageSize": 48})"),
                invalid("page", kList,
                        "expected a 64-bit integer, found an integer above 9223372036854775807")},
        ArgCase{"below_int64", kList,
                Json::parse(R"({"page": -9223372036854775809, "pageSize": 48})"),
                invalid("page", kList,
                        "expected a 64-bit integer, found a number outside the 64-bit integer "
                        "range")},
        ArgCase{"null_page", kList, Json::parse(R"({"page": null, "pageSize": 48})"),
                invalid("page", kList, "expected a 64-bit integer, found null")},
        ArgCase{"boolean", kList, Json::parse(R"({"page": 1, "pageSize": true})"),
                invalid("pageSize", kList, "expected a 64-bit integer, found a boolean")},
        ArgCase{"missing_page", kList, Json::parse(R"({"pageSize": 48})"),
                invalid("page", kList, "missing required key")},
        ArgCase{"first_bad_argument_wins", kList, Json::parse(R"({"page": "x", "pageSize": "y"})"),
                invalid("page", kList, "expected a 64-bit integer, found a string")},
        ArgCase{"args_not_an_object", kList, Json::array({1, 48}),
                invalid("page", kList, "the arguments must be a JSON object, found an array")},
        ArgCase{"args_null", kList, Json(nullptr),
                invalid("page", kList, "the arguments must be a JSON object, found null")},
        ArgCase{"deeply_nested", kList, Json{{"page", deep_array(1000)}, {"pageSize", 48}},
                invalid("page", kList, "expected a 64-bit integer, found an array")}),
    [](const testing::TestParamInfo<ArgCase>& test_case) { return std::string(test_case.param.label); });

// An optional string takes only a string or null; a number, an array or bytes that are not
// well-formed UTF-8 are refused.
INSTANTIATE_TEST_SUITE_P(
    OptionalStrings, RefusedArguments,
    testing::Values(
        ArgCase{"search_number", kList, with(kPage, "search", 5),
                invalid("search", kList, "expected a string or null, found an integer")},
        ArgCase{"file_type_array", kList, with(kPage, "fileType", Json::array({"image"})),
                invalid("fileType", kList, "expected a string or null, found an array")},
        ArgCase{"search_not_utf8", kList, with(kPage, "search", "caf\xE9"),
                invalid("search", kList,
                        "expected a string or null, found text that is not valid UTF-8")}),
    [](const testing::TestParamInfo<ArgCase>& test_case) { return std::string(test_case.param.label); });

// Keys are matched case-sensitively, so "rootdir" leaves rootDir missing. import_cover_to_library,
// given rootDir alone, reports coverSourcePath as the key it lacks.
INSTANTIATE_TEST_SUITE_P(
    Strings, RefusedArguments,
    testing::Values(
        ArgCase{"root_null", "ensure_library_dirs", Json{{"rootDir", nullptr}},
                invalid("rootDir", "ensure_library_dirs", "expected a string, found null")},
        ArgCase{
            "root_number", "select_library_database", Json{{"rootDir", 7}},
            invalid("rootDir", "select_library_database", "expected a string, found an integer")},
        ArgCase{"root_wrong_case_key", "select_library_database", Json{{"rootdir", kRoot}},
                invalid("rootDir", "select_library_database", "missing required key")},
        ArgCase{"cover_source_missing", "import_cover_to_library", Json{{"rootDir", kRoot}},
                invalid("coverSourcePath", "import_cover_to_library", "missing required key")},
        ArgCase{"asset_id_object", "list_catalog_images", Json{{"assetId", Json::object()}},
                invalid("assetId", "list_catalog_images", "expected a string, found an object")},
        ArgCase{"asset_id_not_utf8", "list_catalog_files", Json{{"assetId", "\xFF\xFE"}},
                invalid("assetId", "list_catalog_files",
                        "expected a string, found text that is not valid UTF-8")},
        ArgCase{"rel_path_missing", "add_catalog_image", Json{{"assetId", "a1"}},
                invalid("relPath", "add_catalog_image", "missing required key")},
        ArgCase{"rel_path_float", "add_catalog_file", Json{{"assetId", "a1"}, {"relPath", 0.5}},
                invalid("relPath", "add_catalog_file",
                        "expected a string, found a floating-point number")},
        ArgCase{"image_id_missing", "delete_catalog_image", Json{{"assetId", "a1"}},
                invalid("imageId", "delete_catalog_image", "missing required key")},
        ArgCase{"file_id_bool", "delete_catalog_file", Json{{"assetId", "a1"}, {"fileId", false}},
                invalid("fileId", "delete_catalog_file", "expected a string, found a boolean")},
        ArgCase{"id_missing", "delete_catalog_asset", Json::object(),
                invalid("id", "delete_catalog_asset", "missing required key")}),
    [](const testing::TestParamInfo<ArgCase>& test_case) { return std::string(test_case.param.label); });

// A fault inside a record is reported against the outer key input. The message names the field
// and, for lists, the zero-based item: ["image", 1] fails at item 1.
INSTANTIATE_TEST_SUITE_P(
    Records, RefusedArguments,
    testing::Values(
        ArgCase{"input_string", "create_catalog_asset", Json{{"input", "x"}},
                invalid("input", "create_catalog_asset", "expected an object, found a string")},
        ArgCase{"input_missing", "update_catalog_asset", Json::object(),
                invalid("input", "update_catalog_asset", "missing required key")},
        ArgCase{"field_missing", "create_catalog_asset",
                Json{{"input", without(create_input(), "tags")}},
                invalid("input", "create_catalog_asset", "missing field `tags`")},
        ArgCase{"field_null", "create_catalog_asset",
                Json{{"input", with(create_input(), "name", nullptr)}},
                invalid("input", "create_catalog_asset",
                        "field `name`: expected a string, found null")},
        ArgCase{"list_item_not_string", "create_catalog_asset",
                Json{{"input", with(create_input(), "categories", Json::array({"image", 1}))}},
                invalid("input", "create_catalog_asset",
                        "field `categories`: item 1: expected a string, found an integer")},
        ArgCase{"list_not_array", "update_catalog_asset",
                Json{{"input",
                      Json{{"id", "a1"}, {"name", "n"}, {"tags", ""}, {"categories", "image"}}}},
                invalid("input", "update_catalog_asset",
                        "field `categories`: expected an array of strings, found a string")},
        ArgCase{"deep_field", "create_catalog_asset",
                Json{{"input", with(create_input(), "name", deep_array(1000))}},
                invalid("input", "create_catalog_asset",
                        "field `name`: expected a string, found an array")},
        ArgCase{"copy_lacks_asset_id", "copy_asset_file",
                Json{{"input", Json{{"root_dir", kRoot}, {"source_path", "/etc/hostname"}}}},
                invalid("input", "copy_asset_file", "missing field `asset_id`")},
        ArgCase{"delete_file_lacks_rel_path", "delete_local_file",
                Json{{"input", Json{{"root_dir", kRoot}}}},
                invalid("input", "delete_local_file", "missing field `rel_path`")},
        ArgCase{"delete_files_paths_null", "delete_local_files",
                Json{{"input", Json{{"root_dir", kRoot},
                                    {"asset_id", "a1"},
                                    {"asset_rel_paths", nullptr},
                                    {"cover_rel_paths", {}}}}},
                invalid("input", "delete_local_files",
                        "field `asset_rel_paths`: expected an array of strings, found null")}),
    [](const testing::TestParamInfo<ArgCase>& test_case) { return std::string(test_case.param.label); });

// A bad argument of a command that works on files touches nothing.
TEST(RefusedArgumentsOnDisk, LeaveTheLibraryFolderAsItWas) {
    // Three calls are made against a real library folder: one lacks asset_id, one lacks
    // coverSourcePath, and one gives an array for rootDir. Afterwards the folder must hold only
    // model.fbx.
    TempDir root;
    auto state = in_memory_state();
    write_file(root.path() / "model.fbx", "mesh");
    const Json calls[] = {
        Json{
            {"cmd", "copy_asset_file"},
            {"args", Json{{"input", Json{{"root_dir", root.str()},
                                         {"source_path", (root.path() / "model.fbx").string()}}}}}},
        Json{{"cmd", "import_cover_to_library"}, {"args", Json{{"rootDir", root.str()}}}},
        Json{{"cmd", "select_library_database"}, {"args", Json{{"rootDir", Json::array()}}}},
    };
    for (const Json& call : calls) {
        const auto answer =
            dispatch::dispatch(call["cmd"].get<std::string>(), call["args"], *state);
        // Every call must fail; the dump names any that did not.
        EXPECT_FALSE(answer.has_value()) << call.dump();
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(root.path()))
        entries.push_back(entry.path().filename().string());
    // With a single expected entry, the order in which directory_iterator lists the folder does
    // not matter.
    EXPECT_EQ(entries, std::vector<std::string>{"model.fbx"});
}

// Decoding comes before the lock: on a poisoned catalogue a bad argument is
// still reported as such, while a good call meets the poisoned lock.
TEST(RefusedArgumentsOnPoisonedLock, AreReportedBeforeTheLockIsTaken) {
    auto state = in_memory_state();
    // A throwing callback leaves the state poisoned. with_connection lets the exception out, which
    // EXPECT_THROW checks.
    EXPECT_THROW(state->with_connection(
                     [](db::Connection&) -> Result<void> { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    ASSERT_TRUE(state->poisoned());

    // This is the same decoding fault as the string_of_digits case, so the same message is
    // expected despite the poisoned lock.
    auto bad = dispatch::dispatch(kList, Json{{"page", "1"}, {"pageSize", 48}}, *state);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message,
              invalid("page", kList, "expected a 64-bit integer, found a string"));

    // A well-formed call passes decoding and reaches the lock, which reports the poisoning.
    auto good = dispatch::dispatch(kList, kPage, *state);
    ASSERT_FALSE(good.has_value());
    EXPECT_EQ(good.error().message, "database lock poisoned");
}

TEST(ArgReader, OptionalStringsTellAbsentFromEmpty) {
    const Json args = Json::parse(R"({"a": null, "b": "", "c": " x "})");
    const dispatch::ArgReader reader("list_catalog_assets", args);
    // null and an absent key both read as nullopt, while "" and " x " come back unchanged, with no
    // trimming.
    EXPECT_EQ(reader.optional_string("a").value(), std::nullopt);
    EXPECT_EQ(reader.optional_string("missing").value(), std::nullopt);
    EXPECT_EQ(reader.optional_string("b").value(), std::optional<std::string>(""));
    EXPECT_EQ(reader.optional_string("c").value(), std::optional<std::string>(" x "));
}

TEST(ArgReader, IntegersAcrossTheSignedRange) {
    const Json args = Json::parse(
        R"({"max": 9223372036854775807, "min": -9223372036854775808, "zero": 0, "neg": -3,
            "minus_zero": -0})");
    const dispatch::ArgReader reader("list_catalog_assets", args);
    // The exact ends of the signed 64-bit range are accepted, unlike in the above_int64 and
    // below_int64 cases, and -0 reads as 0.
    EXPECT_EQ(reader.integer("max").value(), INT64_MAX);
    EXPECT_EQ(reader.integer("min").value(), INT64_MIN);
    EXPECT_EQ(reader.integer("zero").value(), 0);
    EXPECT_EQ(reader.integer("neg").value(), -3);
    EXPECT_EQ(reader.integer("minus_zero").value(), 0);
}

TEST(ArgReader, RecordsIgnoreMembersTheyDoNotName) {
    // extra and ROOT_DIR are never read below and do not make the record fail. Since keys match
    // case-sensitively, ROOT_DIR: 1 does not affect root_dir.
    const Json args = Json::parse(
        R"({"input": {"root_dir": "/r", "rel_path": "assets/a/x", "extra": [[[{}]]], "ROOT_DIR": 1}})");
    const dispatch::ArgReader reader("delete_local_file", args);
    const auto record = reader.record("input");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->string("root_dir").value(), "/r");
    EXPECT_EQ(record->string("rel_path").value(), "assets/a/x");
}

}  // namespace
}  // namespace kvo::test
