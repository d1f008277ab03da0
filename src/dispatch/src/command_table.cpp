/*
 * Binds each command name to a function that reads its arguments through ArgReader, runs the work
 * and turns the result into JSON. Every argument is read with KVO_TRY before any work is called,
 * so the first bad argument returns its message and nothing runs. Stateless commands ignore
 * AppState, while catalogue commands pass it on to the catalog_commands wrappers or to
 * embedded_server. kCommands is the fixed table that command_table exposes and find_command
 * searches.
 */
#include "command_table.hpp"

#include <array>

#include "catalog_commands.hpp"
#include "kvo/commands/commands.hpp"
#include "input_records.hpp"
#include "kvo/dispatch/results.hpp"
#include "embedded_server.hpp"

namespace kvo::dispatch {

namespace {

using server::AppState;
namespace cc = catalog_commands;

// Commands that succeed without a value answer JSON null, never {}.
Result<Json> null_result(const Result<void>& outcome) {
    // A failure is passed on with its error untouched; only success is turned into a value.
    if (!outcome) return std::unexpected(outcome.error());
    return Json(nullptr);
}

// ---- no state -------------------------------------------------------------

Result<Json> catalog_health(const ArgReader&, AppState&) {
    // Reads no arguments and touches no state, so it answers true even when no library database
    // has been selected.
    return Json(true);
}

Result<Json> ensure_library_dirs(const ArgReader& a, AppState&) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    return null_result(commands::ensure_library_dirs(root));
}

Result<Json> copy_asset_file(const ArgReader& a, AppState&) {
    const RecordReader r = KVO_TRY(a.record("input"));
    // The `input` object must exist before its fields are read, and a field error stops here,
    // before any file is copied.
    const auto input = KVO_TRY(read_copy_asset_file_input(r));
    const commands::CopyAssetFileOutput out = KVO_TRY(commands::copy_asset_file(input));
    return to_json(out);
}

Result<Json> import_cover_to_library(const ArgReader& a, AppState&) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    const std::string source = KVO_TRY(a.string("coverSourcePath"));
    // Both keys are read before the import starts, so a missing coverSourcePath leaves the library
    // untouched. The import's value is wrapped as JSON.
    return Json(KVO_TRY(commands::import_cover_to_library(root, source)));
}

Result<Json> delete_local_file(const ArgReader& a, AppState&) {
    const RecordReader r = KVO_TRY(a.record("input"));
    const auto input = KVO_TRY(read_delete_local_file_input(r));
    return null_result(commands::delete_local_file(input));
}

Result<Json> delete_local_files(const ArgReader& a, AppState&) {
    const RecordReader r = KVO_TRY(a.record("input"));
    const auto input = KVO_TRY(read_delete_local_files_input(r));
    return null_result(commands::delete_local_files(input));
}

// ---- state ----------------------------------------------------------------

Result<Json> select_library_database(const ArgReader& a, AppState& state) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    return Json(KVO_TRY(embedded_server::select_library_database(state, root)));
}

Result<Json> list_catalog_assets(const ArgReader& a, AppState& state) {
    const std::int64_t page = KVO_TRY(a.integer("page"));
    const std::int64_t page_size = KVO_TRY(a.integer("pageSize"));
    const auto search = KVO_TRY(a.optional_string("search"));
    const auto file_type = KVO_TRY(a.optional_string("fileType"));
    // Any string outside kSortOrders is refused here with the choice message, so only listed names
    // reach the parse below.
    const auto sort = KVO_TRY(a.optional_choice("sort", kSortOrders));
    const auto tag = KVO_TRY(a.optional_string("tag"));
    // An absent sort means newest. The dereference is only sound while every name in kSortOrders
    // is one that db::parse_sort_order accepts, so a new order must be added to both.
    const db::SortOrder order = sort ? *db::parse_sort_order(*sort) : db::SortOrder::newest;
    return db::to_json(
        KVO_TRY(cc::list_catalog_assets(state, page, page_size, search, file_type, order, tag)));
}

Result<Json> list_catalog_tags(const ArgReader& a, AppState& state) {
    static constexpr std::string_view kTagOrders[] = {"count", "name"};
    const auto order = KVO_TRY(a.optional_choice("order", kTagOrders));
    const auto prefix = KVO_TRY(a.optional_string("prefix"));
    const auto contains = KVO_TRY(a.optional_string("contains"));
    // An absent limit means 200. The check below is inclusive at both ends, so 0 and 10000 pass
    // while -1 and 10001 are refused before the database is touched.
    const std::int64_t limit = KVO_TRY(a.optional_integer("limit")).value_or(200);
    if (limit < 0 || limit > 10000)
        return fail("invalid args `limit` for command `list_catalog_tags`: expected an integer "
                    "from 0 to 10000");
    // Comparing the optional with "name" is false when it is absent, so both an absent order and
    // "count" select TagOrder::count.
    return db::to_json(KVO_TRY(cc::list_catalog_tags(
        state, order == "name" ? db::TagOrder::name : db::TagOrder::count, prefix, contains, limit)));
}

Result<Json> create_catalog_asset(const ArgReader& a, AppState& state) {
    const RecordReader r = KVO_TRY(a.record("input"));
    const auto input = KVO_TRY(read_create_asset_input(r));
    // The whole record is read and checked before the catalogue is touched.
    return db::to_json(KVO_TRY(cc::create_catalog_asset(state, input)));
}

Result<Json> update_catalog_asset(const ArgReader& a, AppState& state) {
    const RecordReader r = KVO_TRY(a.record("input"));
    const auto input = KVO_TRY(read_update_asset_input(r));
    // Success answers null. An id that matches no row answers the asset-not-found message from the
    // wrapper.
    return null_result(cc::update_catalog_asset(state, input));
}

Result<Json> delete_catalog_asset(const ArgReader& a, AppState& state) {
    const std::string id = KVO_TRY(a.string("id"));
    return cc::to_json(KVO_TRY(cc::delete_catalog_asset(state, id)));
}

Result<Json> list_catalog_images(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    // The rows are encoded as one array by to_json_array.
    return to_json_array(KVO_TRY(cc::list_catalog_images(state, asset_id)));
}

Result<Json> add_catalog_image(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    const std::string rel_path = KVO_TRY(a.string("relPath"));
    return db::to_json(KVO_TRY(cc::add_catalog_image(state, asset_id, rel_path)));
}

Result<Json> delete_catalog_image(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    const std::string image_id = KVO_TRY(a.string("imageId"));
    // Both ids are read before the delete runs. The answer is {"rel_path": ...} for the removed
    // image.
    return cc::to_json(KVO_TRY(cc::delete_catalog_image(state, asset_id, image_id)));
}

Result<Json> list_catalog_files(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    return to_json_array(KVO_TRY(cc::list_catalog_files(state, asset_id)));
}

Result<Json> add_catalog_file(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    const std::string rel_path = KVO_TRY(a.string("relPath"));
    return db::to_json(KVO_TRY(cc::add_catalog_file(state, asset_id, rel_path)));
}

Result<Json> delete_catalog_file(const ArgReader& a, AppState& state) {
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    const std::string file_id = KVO_TRY(a.string("fileId"));
    return cc::to_json(KVO_TRY(cc::delete_catalog_file(state, asset_id, file_id)));
}

// The size in the template must be kept equal to the number of entries. find_command scans in this
// order and stops at the first match, so a repeated name would hide the later entry.
constexpr std::array<Command, 18> kCommands{{
    {"catalog_health", catalog_health},
    {"ensure_library_dirs", ensure_library_dirs},
    {"select_library_database", select_library_database},
    {"copy_asset_file", copy_asset_file},
    {"import_cover_to_library", import_cover_to_library},
    {"delete_local_file", delete_local_file},
    {"delete_local_files", delete_local_files},
    {"list_catalog_assets", list_catalog_assets},
    {"list_catalog_tags", list_catalog_tags},
    {"create_catalog_asset", create_catalog_asset},
    {"update_catalog_asset", update_catalog_asset},
    {"delete_catalog_asset", delete_catalog_asset},
    {"list_catalog_images", list_catalog_images},
    {"add_catalog_image", add_catalog_image},
    {"delete_catalog_image", delete_catalog_image},
    {"list_catalog_files", list_catalog_files},
    {"add_catalog_file", add_catalog_file},
    {"delete_catalog_file", delete_catalog_file},
}};

}  // namespace

std::span<const Command> command_table() noexcept {
    // The span views the static table, so it stays valid for the whole program.
    return kCommands;
}

const Command* find_command(std::string_view name) noexcept {
    // Compares the whole name, so a prefix or a name in a different case does not match.
    for (const Command& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace kvo::dispatch
