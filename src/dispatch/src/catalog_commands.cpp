/*
 * Carries out the catalogue commands by handing a lambda to AppState::with_connection, which gives
 * it the held connection and whose result becomes the command's result. Text that names something
 * new (ids, names, tags, relative paths) goes through trim_unicode_space first, while ids used
 * only for lookups are passed as given. Database failures pass straight through KVO_TRY. When the
 * database succeeds but finds nothing, or refuses to drop an asset's last item, the outcome
 * becomes one of the fixed messages from the header. removal_result is the one place that maps a
 * DeleteOutcome to a result.
 */
#include "catalog_commands.hpp"

#include "kvo/catalog/db.hpp"
#include "kvo/base/text.hpp"

namespace kvo::catalog_commands {

namespace {

using server::AppState;

// The two removal commands differ only in their messages.
Result<DeletedRelPath> removal_result(const db::DeleteOutcome& outcome, const char* last_one,
                                      const char* not_found) {
    // Removed hands back the path of the row that was taken out. LastOne gets the `last_one` text.
    // NotFound breaks out of the switch, so it shares the final return with any kind the switch
    // does not list.
    switch (outcome.kind) {
        case db::DeleteOutcome::Kind::Removed:
            return DeletedRelPath{outcome.rel_path};
        case db::DeleteOutcome::Kind::LastOne:
            return fail(last_one);
        case db::DeleteOutcome::Kind::NotFound:
            break;
    }
    return fail(not_found);
}

}  // namespace

// Encodes as {"rel_path": ...}, with a snake_case key unlike the camelCase argument keys.
Json to_json(const DeletedRelPath& deleted) {
    Json out = Json::object();
    out["rel_path"] = deleted.rel_path;
    return out;
}

// Each list is written under its own key, in the order delete_asset returned it.
Json to_json(const DeletedAssetPaths& deleted) {
    Json out = Json::object();
    out["asset_rel_paths"] = deleted.asset_rel_paths;
    out["cover_rel_paths"] = deleted.cover_rel_paths;
    return out;
}

// search, file_type and tag reach db::list_assets untrimmed, and page and page_size are not
// checked here.
Result<db::AssetsPage> list_catalog_assets(AppState& state, std::int64_t page,
                                           std::int64_t page_size,
                                           const std::optional<std::string>& search,
                                           const std::optional<std::string>& file_type,
                                           db::SortOrder order, const std::optional<std::string>& tag) {
    return state.with_connection([&](db::Connection& conn) {
        return db::list_assets(conn, page, page_size, search, file_type, order, tag);
    });
}

Result<db::TagList> list_catalog_tags(AppState& state, db::TagOrder order,
                                      const std::optional<std::string>& prefix,
                                      const std::optional<std::string>& contains, std::int64_t limit) {
    return state.with_connection(
        [&](db::Connection& conn) { return db::list_tags(conn, order, prefix, contains, limit); });
}

Result<db::AssetRow> create_catalog_asset(AppState& state, const CreateAssetInput& input) {
    return state.with_connection([&](db::Connection& conn) {
        // Only id, name and tags are trimmed, so a name sent as "  Lamp " is stored as "Lamp".
        // Every path and category in the lists is stored exactly as sent.
        return db::insert_asset(conn, trim_unicode_space(input.id), trim_unicode_space(input.name),
                                trim_unicode_space(input.tags), input.asset_rel_paths,
                                input.cover_rel_paths, input.categories);
    });
}

Result<void> update_catalog_asset(AppState& state, const UpdateAssetInput& input) {
    return state.with_connection([&](db::Connection& conn) -> Result<void> {
        // `changed` is the count update_asset reports. A database error returns from the lambda
        // before it is read.
        const std::int64_t changed =
            KVO_TRY(db::update_asset(conn, input.id, trim_unicode_space(input.name),
                                     trim_unicode_space(input.tags), input.categories));
        // Zero rows means no asset has this id. Because the id is not trimmed, " a1" does not find
        // "a1".
        if (changed == 0) return fail(kAssetNotFound);
        return {};
    });
}

Result<DeletedAssetPaths> delete_catalog_asset(AppState& state, const std::string& id) {
    return state.with_connection([&](db::Connection& conn) -> Result<DeletedAssetPaths> {
        // An empty optional means nothing was removed, and this is reported as a missing asset
        // rather than as success.
        std::optional<db::DeletedAsset> deleted = KVO_TRY(db::delete_asset(conn, id));
        if (!deleted) return fail(kAssetNotFound);
        // The removed row itself stays behind: the page only needs the paths.
        return DeletedAssetPaths{std::move(deleted->asset_rel_paths),
                                 std::move(deleted->cover_rel_paths)};
    });
}

Result<std::vector<db::AssetImage>> list_catalog_images(AppState& state,
                                                        const std::string& asset_id) {
    return state.with_connection(
        [&](db::Connection& conn) { return db::list_asset_images(conn, asset_id); });
}

Result<db::AssetImage> add_catalog_image(AppState& state, const std::string& asset_id,
                                         const std::string& rel_path) {
    return state.with_connection([&](db::Connection& conn) {
        // Only rel_path is trimmed, so asset_id must match exactly.
        return db::add_asset_image(conn, asset_id, trim_unicode_space(rel_path));
    });
}

Result<DeletedRelPath> delete_catalog_image(AppState& state, const std::string& asset_id,
                                            const std::string& image_id) {
    return state.with_connection([&](db::Connection& conn) -> Result<DeletedRelPath> {
        // A database error returns before removal_result runs, so the last-image and not-found
        // texts are only given for outcomes the database actually reported.
        const db::DeleteOutcome outcome = KVO_TRY(db::delete_asset_image(conn, asset_id, image_id));
        return removal_result(outcome, kLastImage, kImageNotFound);
    });
}

Result<std::vector<db::AssetFile>> list_catalog_files(AppState& state,
                                                      const std::string& asset_id) {
    return state.with_connection(
        [&](db::Connection& conn) { return db::list_asset_files(conn, asset_id); });
}

Result<db::AssetFile> add_catalog_file(AppState& state, const std::string& asset_id,
                                       const std::string& rel_path) {
    return state.with_connection([&](db::Connection& conn) {
        return db::add_asset_file(conn, asset_id, trim_unicode_space(rel_path));
    });
}

Result<DeletedRelPath> delete_catalog_file(AppState& state, const std::string& asset_id,
                                           const std::string& file_id) {
    return state.with_connection([&](db::Connection& conn) -> Result<DeletedRelPath> {
        // Uses the same mapping as for images, with the file texts: a LastOne outcome becomes
        // kLastFile.
        const db::DeleteOutcome outcome = KVO_TRY(db::delete_asset_file(conn, asset_id, file_id));
        return removal_result(outcome, kLastFile, kFileNotFound);
    });
}

}  // namespace kvo::catalog_commands
