// Whole-asset operations: create with its file and image rows, edit, delete.
// Each runs as one write transaction: all of its rows or none.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "rows.hpp"
#include "statement.hpp"
#include "transaction.hpp"

namespace kvo::db {
namespace {

// Whole seconds since 1970-01-01 00:00:00 UTC as decimal digits; "0" before 1970.
std::string created_at_now() {
    // The cast truncates toward zero, so the value counts whole seconds; it is stored as decimal
    // text rather than as an integer.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return std::to_string(secs < 0 ? 0 : secs);
}

// Writes one row per path with positions 0..n-1 in vector order, each with a fresh id; an empty
// vector writes nothing. The statement is shared across rows and assets.
Result<void> insert_positioned(Statement& insert, const std::string& asset_id,
                               const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Resets the statement after its previous run so it can execute again; all four parameters
        // are rebound each time.
        insert.reset();
        KVO_TRY_VOID(insert.bind(1, new_uuid_v4()));
        KVO_TRY_VOID(insert.bind(2, asset_id));
        KVO_TRY_VOID(insert.bind(3, paths[i]));
        KVO_TRY_VOID(insert.bind(4, static_cast<std::int64_t>(i)));
        KVO_TRY_VOID(insert.run());
    }
    return {};
}

}  // namespace

namespace {

// The statements that write an asset's rows, prepared once for all the
// assets of a transaction.
struct InsertStatements {
    // Prepares all three statements or none: the first failure returns its error and the
    // statements already prepared are dropped. The brace order matches the member order asset,
    // file, image.
    static Result<InsertStatements> prepare(Connection& conn) {
        return InsertStatements{
            KVO_TRY(Statement::prepare(conn,
                                       "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, "
                                       "created_at, categories) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
            KVO_TRY(Statement::prepare(
                conn, "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, ?4)")),
            KVO_TRY(Statement::prepare(
                conn, "INSERT INTO asset_images (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, ?4)"))};
    }
    Statement asset;
    Statement file;
    Statement image;
};

// One asset's rows, inside the caller's write transaction.
Result<AssetRow> insert_rows(InsertStatements& statements, const NewAsset& asset) {
    AssetRow row;
    row.id = asset.id;
    row.name = asset.name;
    row.tags = asset.tags;
    // The main path and cover are the first entries of their lists, or empty text when a list is
    // empty. Example: three asset paths give asset_rel_path = paths[0], file_count 3 and file
    // positions 0, 1, 2.
    row.asset_rel_path = asset.asset_rel_paths.empty() ? std::string() : asset.asset_rel_paths.front();
    row.cover_rel_path = asset.cover_rel_paths.empty() ? std::string() : asset.cover_rel_paths.front();
    // The time is taken per asset, so the assets of one batch can differ by a second.
    row.created_at = created_at_now();
    row.file_count = static_cast<std::int64_t>(asset.asset_rel_paths.size());
    row.categories = asset.categories;
    Statement& insert = statements.asset;
    insert.reset();
    KVO_TRY_VOID(insert.bind(1, row.id));
    KVO_TRY_VOID(insert.bind(2, row.name));
    KVO_TRY_VOID(insert.bind(3, row.tags));
    KVO_TRY_VOID(insert.bind(4, row.asset_rel_path));
    KVO_TRY_VOID(insert.bind(5, row.cover_rel_path));
    KVO_TRY_VOID(insert.bind(6, row.created_at));
    // Categories are stored as one joined text, while the returned row keeps the vector.
    KVO_TRY_VOID(insert.bind(7, join_categories(asset.categories)));
    KVO_TRY_VOID(insert.run());
    // The file and image rows are written after the asset row, under the same id.
    KVO_TRY_VOID(insert_positioned(statements.file, asset.id, asset.asset_rel_paths));
    KVO_TRY_VOID(insert_positioned(statements.image, asset.id, asset.cover_rel_paths));
    return row;
}

}  // namespace

Result<AssetRow> insert_asset(Connection& conn, const std::string& id, const std::string& name,
                              const std::string& tags,
                              const std::vector<std::string>& asset_rel_paths,
                              const std::vector<std::string>& cover_rel_paths,
                              const std::vector<std::string>& categories) {
    // Unlike AssetBatches, this prepares fresh statements on each call; the inner block ends them
    // before commit.
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    AssetRow row;
    {
        auto statements = KVO_TRY(InsertStatements::prepare(conn));
        row = KVO_TRY(
            insert_rows(statements, NewAsset{id, name, tags, asset_rel_paths, cover_rel_paths, categories}));
    }
    KVO_TRY_VOID(tx.commit());
    return row;
}

// Wraps InsertStatements so the header can name the type without including this file's
// definitions.
struct AssetBatches::Statements {
    InsertStatements insert;
};

AssetBatches::AssetBatches(Connection& conn) : conn_(conn) {}
AssetBatches::~AssetBatches() = default;

Result<std::vector<AssetRow>> AssetBatches::insert(std::span<const NewAsset> assets,
                                                   const std::function<Result<void>()>& also) {
    auto tx = KVO_TRY(Transaction::begin(conn_, TxMode::Immediate));
    // Prepared lazily inside the first batch's transaction and kept afterwards. When preparing
    // fails, statements_ stays empty and the next call tries again.
    if (!statements_) statements_ = std::make_unique<Statements>(KVO_TRY(InsertStatements::prepare(conn_)));
    std::vector<AssetRow> rows;
    rows.reserve(assets.size());
    // The first asset that fails ends the batch with its error and no commit, so the assets before
    // it in the batch are not kept either.
    for (const auto& asset : assets) rows.push_back(KVO_TRY(insert_rows(statements_->insert, asset)));
    // `also` runs after every asset row is written and before commit, so its rows land or fail
    // with them.
    if (also) KVO_TRY_VOID(also());
    KVO_TRY_VOID(tx.commit());
    return rows;
}

Result<std::vector<AssetRow>> insert_assets(Connection& conn, std::span<const NewAsset> assets,
                                            const std::function<Result<void>()>& also) {
    // A temporary AssetBatches, so the statements are prepared and dropped within this one call.
    return AssetBatches(conn).insert(assets, also);
}

Result<std::int64_t> update_asset(Connection& conn, const std::string& id, const std::string& name,
                                  const std::string& tags,
                                  const std::vector<std::string>& categories) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    auto update = KVO_TRY(Statement::prepare(
        conn, "UPDATE assets SET name = ?1, tags = ?2, categories = ?3 WHERE id = ?4"));
    KVO_TRY_VOID(update.bind(1, name));
    KVO_TRY_VOID(update.bind(2, tags));
    KVO_TRY_VOID(update.bind(3, join_categories(categories)));
    KVO_TRY_VOID(update.bind(4, id));
    KVO_TRY_VOID(update.run());
    // Read before commit, while the UPDATE is still the connection's most recent change; 0 when no
    // asset has `id`.
    const std::int64_t changed = sqlite3_changes64(conn.handle());
    KVO_TRY_VOID(tx.commit());
    return changed;
}

Result<std::int64_t> modify_assets(
    Connection& conn, std::span<const std::string> ids,
    const std::function<bool(std::string& tags, std::vector<std::string>& categories)>& change) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    // COALESCE makes NULL tags or categories reach `change` as empty text.
    auto select = KVO_TRY(Statement::prepare(
        conn, "SELECT COALESCE(tags, ''), COALESCE(categories, '') FROM assets WHERE id = ?1"));
    auto update =
        KVO_TRY(Statement::prepare(conn, "UPDATE assets SET tags = ?1, categories = ?2 WHERE id = ?3"));
    std::int64_t changed = 0;
    for (const std::string& id : ids) {
        select.reset();
        KVO_TRY_VOID(select.bind(1, id));
        // An id with no asset is skipped and not counted.
        if (!KVO_TRY(select.step())) continue;
        std::string tags = KVO_TRY(select.text(0));
        std::vector<std::string> categories = split_categories(KVO_TRY(select.text(1)));
        // When `change` returns false, nothing is written, and any edits it made to the local
        // copies are dropped.
        if (!change(tags, categories)) continue;
        update.reset();
        KVO_TRY_VOID(update.bind(1, tags));
        KVO_TRY_VOID(update.bind(2, join_categories(categories)));
        KVO_TRY_VOID(update.bind(3, id));
        KVO_TRY_VOID(update.run());
        // Counts each asset that `change` reported as changed, even if the new values equal the
        // old ones.
        ++changed;
    }
    KVO_TRY_VOID(tx.commit());
    return changed;
}

namespace {

// The statements that take an asset's rows out, prepared once for all the
// assets of a transaction.
struct DeleteStatements {
    // The member order matches the brace order in prepare below.
    Statement row, files, covers, drop_files, drop_covers, drop_row;

    static Result<DeleteStatements> prepare(Connection& conn) {
        std::string sql(kAssetColumns);
        sql += "WHERE id = ?1";
        return DeleteStatements{
            KVO_TRY(Statement::prepare(conn, sql)),
            KVO_TRY(Statement::prepare(conn, "SELECT rel_path FROM asset_files WHERE asset_id = ?1")),
            KVO_TRY(Statement::prepare(conn, "SELECT rel_path FROM asset_images WHERE asset_id = ?1")),
            KVO_TRY(Statement::prepare(conn, "DELETE FROM asset_files WHERE asset_id = ?1")),
            KVO_TRY(Statement::prepare(conn, "DELETE FROM asset_images WHERE asset_id = ?1")),
            KVO_TRY(Statement::prepare(conn, "DELETE FROM assets WHERE id = ?1")),
        };
    }
};

// Collects every rel_path row for `id`. With no ORDER BY, the order is whatever SQLite yields, not
// position order.
Result<std::vector<std::string>> paths_of(Statement& select, const std::string& id) {
    select.reset();
    KVO_TRY_VOID(select.bind(1, id));
    std::vector<std::string> paths;
    while (KVO_TRY(select.step())) paths.push_back(KVO_TRY(select.text(0)));
    return paths;
}

// Resets, binds `id` as ?1 and runs one of the DELETE statements.
Result<void> run_for(Statement& stmt, const std::string& id) {
    stmt.reset();
    KVO_TRY_VOID(stmt.bind(1, id));
    return stmt.run();
}

// One asset's rows taken out, inside the caller's transaction.
Result<std::optional<DeletedAsset>> delete_rows(DeleteStatements& s, const std::string& id) {
    // No such asset, or a row that cannot be read: nothing to delete.
    DeletedAsset deleted;
    {
        // A bind, step or read failure here returns nullopt rather than an error, so an unreadable
        // asset counts as absent and nothing of it is deleted.
        s.row.reset();
        if (!s.row.bind(1, id)) return std::nullopt;
        auto has_row = s.row.step();
        if (!has_row || !*has_row) return std::nullopt;
        auto row = row_to_asset(s.row);
        if (!row) return std::nullopt;
        deleted.row = std::move(*row);
        // Resetting here ends the select before the same row is deleted below.
        s.row.reset();
    }

    // The paths are read before any row is dropped, because afterwards there is nothing left to
    // read them from.
    deleted.asset_rel_paths = KVO_TRY(paths_of(s.files, id));
    deleted.cover_rel_paths = KVO_TRY(paths_of(s.covers, id));

    // The file and image rows go first and the asset row last, all inside the caller's
    // transaction.
    KVO_TRY_VOID(run_for(s.drop_files, id));
    KVO_TRY_VOID(run_for(s.drop_covers, id));
    KVO_TRY_VOID(run_for(s.drop_row, id));
    return std::optional<DeletedAsset>{std::move(deleted)};
}

}  // namespace

Result<std::optional<DeletedAsset>> delete_asset(Connection& conn, const std::string& id) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    // The statements are prepared per call; an error anywhere returns before commit.
    auto statements = KVO_TRY(DeleteStatements::prepare(conn));
    auto deleted = KVO_TRY(delete_rows(statements, id));
    KVO_TRY_VOID(tx.commit());
    return deleted;
}

Result<std::vector<std::optional<DeletedAsset>>> delete_assets(
    Connection& conn, std::span<const std::string> ids,
    const std::function<Result<void>(const std::vector<std::optional<DeletedAsset>>&)>& before_commit) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    std::vector<std::optional<DeletedAsset>> out;
    out.reserve(ids.size());
    auto statements = KVO_TRY(DeleteStatements::prepare(conn));
    // A duplicate id finds its asset already gone on the second pass and yields nullopt there; the
    // output keeps the order of `ids`.
    for (const std::string& id : ids) out.push_back(KVO_TRY(delete_rows(statements, id)));
    // `before_commit` sees every entry, including nullopt ones, while the deletes are still
    // uncommitted; its error skips the commit.
    if (before_commit) KVO_TRY_VOID(before_commit(out));
    KVO_TRY_VOID(tx.commit());
    return out;
}

}  // namespace kvo::db
