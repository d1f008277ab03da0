// An asset's ordered images and files. Both lists follow the same rules, so one
// template serves both; the statement texts per kind are kept whole below.
// Each add and delete is one write transaction, so the main path (or cover)
// never names a row that is gone and a row is never added without it.

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "statement.hpp"
#include "transaction.hpp"

namespace kvo::db {
namespace {

// One statement text per step of add_part, list_parts and delete_part. The two sets below differ
// only in the table they read and write and in which column of assets the main path goes to, so
// the templates need no branches per kind.
struct PartSql {
    std::string_view next_position;
    std::string_view insert;
    std::string_view set_main_path;
    std::string_view list;
    std::string_view count;
    std::string_view lookup;
    std::string_view remove;
    std::string_view first;
};

// The file kind: rows in asset_files, main path in assets.asset_rel_path. next_position gives 0
// for an empty list, else one past the highest: positions 0, 1 and 4 give 5, because gaps left by
// deletes are not refilled.
constexpr PartSql kFileSql{
    "SELECT COALESCE(MAX(position), -1) + 1 FROM asset_files WHERE asset_id = ?1",
    "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, ?4)",
    "UPDATE assets SET asset_rel_path = ?1 WHERE id = ?2",
    "SELECT id, asset_id, rel_path, position FROM asset_files WHERE asset_id = ?1 ORDER BY "
    "position ASC",
    "SELECT COUNT(*) FROM asset_files WHERE asset_id = ?1",
    "SELECT rel_path FROM asset_files WHERE id = ?1 AND asset_id = ?2",
    "DELETE FROM asset_files WHERE id = ?1 AND asset_id = ?2",
    "SELECT rel_path FROM asset_files WHERE asset_id = ?1 ORDER BY position ASC LIMIT 1",
};

// The image kind: rows in asset_images, main path in assets.cover_rel_path; otherwise the same
// texts as kFileSql.
constexpr PartSql kImageSql{
    "SELECT COALESCE(MAX(position), -1) + 1 FROM asset_images WHERE asset_id = ?1",
    "INSERT INTO asset_images (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, ?4)",
    "UPDATE assets SET cover_rel_path = ?1 WHERE id = ?2",
    "SELECT id, asset_id, rel_path, position FROM asset_images WHERE asset_id = ?1 ORDER BY "
    "position ASC",
    "SELECT COUNT(*) FROM asset_images WHERE asset_id = ?1",
    "SELECT rel_path FROM asset_images WHERE id = ?1 AND asset_id = ?2",
    "DELETE FROM asset_images WHERE id = ?1 AND asset_id = ?2",
    "SELECT rel_path FROM asset_images WHERE asset_id = ?1 ORDER BY position ASC LIMIT 1",
};

// Binds `asset_id` as ?1 and reads column 0 of the first row. A statement that yields no row is
// reported as an error; the COUNT and COALESCE(MAX) texts given here always yield one row.
Result<std::int64_t> query_integer(Connection& conn, std::string_view sql,
                                   const std::string& asset_id) {
    auto stmt = KVO_TRY(Statement::prepare(conn, sql));
    KVO_TRY_VOID(stmt.bind(1, asset_id));
    if (!KVO_TRY(stmt.step())) return fail("query returned no row");
    return stmt.integer(0);
}

// Writes `path` into the kind's main-path column of asset `asset_id`; called only inside the
// caller's write transaction.
Result<void> set_main_path(Connection& conn, const PartSql& sql, const std::string& path,
                           const std::string& asset_id) {
    auto update = KVO_TRY(Statement::prepare(conn, sql.set_main_path));
    KVO_TRY_VOID(update.bind(1, path));
    KVO_TRY_VOID(update.bind(2, asset_id));
    return update.run();
}

template <class Part>
Result<Part> add_part(Connection& conn, const PartSql& sql, const std::string& asset_id,
                      const std::string& rel_path) {
    // Immediate takes the write lock at begin, so reading the next position and inserting at it
    // cannot interleave with another writer picking the same position. Any early return skips
    // commit, and by db.hpp's rule the catalogue stays as it was.
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    Part part;
    part.id = new_uuid_v4();
    part.asset_id = asset_id;
    part.rel_path = rel_path;
    // Example: an asset with rows at positions 0 and 1 gets position 2; an asset with no rows gets
    // 0, which triggers the main-path update below.
    part.position = KVO_TRY(query_integer(conn, sql.next_position, asset_id));
    {
        auto insert = KVO_TRY(Statement::prepare(conn, sql.insert));
        KVO_TRY_VOID(insert.bind(1, part.id));
        KVO_TRY_VOID(insert.bind(2, asset_id));
        KVO_TRY_VOID(insert.bind(3, rel_path));
        KVO_TRY_VOID(insert.bind(4, part.position));
        KVO_TRY_VOID(insert.run());
    }
    // The first entry of an empty list becomes the main path (or cover).
    if (part.position == 0) KVO_TRY_VOID(set_main_path(conn, sql, rel_path, asset_id));
    KVO_TRY_VOID(tx.commit());
    return part;
}

template <class Part>
Result<std::vector<Part>> list_parts(Connection& conn, const PartSql& sql,
                                     const std::string& asset_id) {
    // A deferred read transaction, so the whole list comes from one snapshot even when a writer
    // commits between steps.
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Deferred));
    std::vector<Part> parts;
    {
        auto select = KVO_TRY(Statement::prepare(conn, sql.list));
        KVO_TRY_VOID(select.bind(1, asset_id));
        // step yields true per row and false at the end; an error from any step or column read
        // ends the call with that error.
        while (KVO_TRY(select.step())) {
            Part part;
            part.id = KVO_TRY(select.text(0));
            part.asset_id = KVO_TRY(select.text(1));
            part.rel_path = KVO_TRY(select.text(2));
            part.position = KVO_TRY(select.integer(3));
            parts.push_back(std::move(part));
        }
    }
    KVO_TRY_VOID(tx.commit());
    return parts;
}

// The path of row `part_id` of `asset_id`; nullopt when there is none or it
// cannot be read.
std::optional<std::string> lookup_path(Connection& conn, const PartSql& sql,
                                       const std::string& asset_id, const std::string& part_id) {
    // Read failures become nullopt rather than an error, so delete_part reports them as NotFound.
    // Both ids must match: a row id that belongs to another asset is not found.
    auto select = Statement::prepare(conn, sql.lookup);
    if (!select || !select->bind(1, part_id) || !select->bind(2, asset_id)) return std::nullopt;
    auto has_row = select->step();
    if (!has_row || !*has_row) return std::nullopt;
    auto path = select->text(0);
    if (!path) return std::nullopt;
    return std::move(*path);
}

// The path of the asset's lowest-positioned row; nullopt when there is none or
// it cannot be read (the main path is then left as it is).
std::optional<std::string> first_path(Connection& conn, const PartSql& sql,
                                      const std::string& asset_id) {
    // Uses the same error handling as lookup_path; the lowest position wins, whatever row was
    // removed.
    auto select = Statement::prepare(conn, sql.first);
    if (!select || !select->bind(1, asset_id)) return std::nullopt;
    auto has_row = select->step();
    if (!has_row || !*has_row) return std::nullopt;
    auto path = select->text(0);
    if (!path) return std::nullopt;
    return std::move(*path);
}

Result<DeleteOutcome> delete_part(Connection& conn, const PartSql& sql, const std::string& asset_id,
                                  const std::string& part_id) {
    // Immediate so the count, lookup, delete and main-path update see no other writer in between.
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    // The last entry is protected whatever id was passed, so this comes first.
    if (KVO_TRY(query_integer(conn, sql.count, asset_id)) < 2)
        return DeleteOutcome{DeleteOutcome::Kind::LastOne, {}};

    // Reached only with two or more rows. A wrong id returns NotFound before anything is written,
    // so the uncommitted transaction changes nothing.
    auto path = lookup_path(conn, sql, asset_id, part_id);
    if (!path) return DeleteOutcome{DeleteOutcome::Kind::NotFound, {}};

    {
        auto remove = KVO_TRY(Statement::prepare(conn, sql.remove));
        KVO_TRY_VOID(remove.bind(1, part_id));
        KVO_TRY_VOID(remove.bind(2, asset_id));
        KVO_TRY_VOID(remove.run());
    }
    // The main path is reset to the lowest remaining row after every removal, not only after
    // removing the first. Example: files a (0), b (1), c (2); deleting a makes b the main path,
    // and deleting c writes a again. When first_path yields nothing, the column is left as it is.
    if (auto first = first_path(conn, sql, asset_id))
        KVO_TRY_VOID(set_main_path(conn, sql, *first, asset_id));
    KVO_TRY_VOID(tx.commit());
    // The removed row's path is handed back; its file on disk is not touched here.
    return DeleteOutcome{DeleteOutcome::Kind::Removed, std::move(*path)};
}

}  // namespace

// The three file operations are add_part, list_parts and delete_part with kFileSql; the image ones
// below use kImageSql.
Result<AssetFile> add_asset_file(Connection& conn, const std::string& asset_id,
                                 const std::string& rel_path) {
    return add_part<AssetFile>(conn, kFileSql, asset_id, rel_path);
}

Result<std::vector<AssetFile>> list_asset_files(Connection& conn, const std::string& asset_id) {
    return list_parts<AssetFile>(conn, kFileSql, asset_id);
}

Result<DeleteOutcome> delete_asset_file(Connection& conn, const std::string& asset_id,
                                        const std::string& file_id) {
    return delete_part(conn, kFileSql, asset_id, file_id);
}

Result<AssetImage> add_asset_image(Connection& conn, const std::string& asset_id,
                                   const std::string& rel_path) {
    return add_part<AssetImage>(conn, kImageSql, asset_id, rel_path);
}

Result<std::vector<AssetImage>> list_asset_images(Connection& conn, const std::string& asset_id) {
    return list_parts<AssetImage>(conn, kImageSql, asset_id);
}

Result<DeleteOutcome> delete_asset_image(Connection& conn, const std::string& asset_id,
                                         const std::string& image_id) {
    return delete_part(conn, kImageSql, asset_id, image_id);
}

}  // namespace kvo::db
