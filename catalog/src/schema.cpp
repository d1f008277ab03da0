// Schema, in-place migration and the back-fills of older catalogues.
//
// Each step runs as one transaction: a step either completes or leaves the file
// as it was, and a large old catalogue is upgraded with one commit per step
// rather than one per row. WAL is requested outside any transaction, since
// SQLite cannot change the journal mode inside one.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/pragma.hpp"
#include "listing_index.hpp"
#include "statement.hpp"
#include "text_fold.hpp"
#include "transaction.hpp"

namespace kvo::db {
namespace {

constexpr std::string_view kExt3d[] = {"fbx", "obj", "glb", "gltf", "blend"};
constexpr std::string_view kExtImage[] = {"png", "jpg", "jpeg", "webp", "tga"};
constexpr std::string_view kExtVideo[] = {"mp4", "mov", "avi", "webm"};
constexpr std::string_view kExtAudio[] = {"wav", "mp3", "ogg"};
constexpr std::string_view kExtDocument[] = {"pdf", "doc", "docx"};

struct AssetType {
    std::string_view name;
    std::span<const std::string_view> extensions;
};
// In this order: the back-fill takes the first type whose list has the extension.
constexpr std::array<AssetType, 5> kAssetTypes{{
    {"3d", kExt3d},
    {"image", kExtImage},
    {"video", kExtVideo},
    {"audio", kExtAudio},
    {"document", kExtDocument},
}};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS assets ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "tags TEXT NOT NULL, "
    "asset_rel_path TEXT NOT NULL, "
    "cover_rel_path TEXT NOT NULL, "
    "created_at TEXT NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS asset_images ("
    "id TEXT PRIMARY KEY, "
    "asset_id TEXT NOT NULL, "
    "rel_path TEXT NOT NULL, "
    "position INTEGER NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS asset_files ("
    "id TEXT PRIMARY KEY, "
    "asset_id TEXT NOT NULL, "
    "rel_path TEXT NOT NULL, "
    "position INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_assets_created_at ON assets(created_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_asset_images_asset_id ON asset_images(asset_id, position);"
    "CREATE INDEX IF NOT EXISTS idx_asset_files_asset_id ON asset_files(asset_id, position);";

Result<void> create_schema(Connection& conn) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    KVO_TRY_VOID(exec(conn, kSchema));
    KVO_TRY_VOID(tx.commit());
    // On ":memory:" SQLite keeps its memory journal; the request is then a no-op.
    return exec(conn, "PRAGMA journal_mode=WAL;");
}

Result<void> add_categories_column(Connection& conn) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    bool has_categories = false;
    {
        auto info = KVO_TRY(Statement::prepare(conn, "PRAGMA table_info(assets)"));
        while (KVO_TRY(info.step())) {
            if (KVO_TRY(info.text(1)) == "categories") has_categories = true;
        }
    }
    if (!has_categories)
        KVO_TRY_VOID(
            exec(conn, "ALTER TABLE assets ADD COLUMN categories TEXT NOT NULL DEFAULT ''"));
    return tx.commit();
}

// Reads every (id, path) row of `select_sql` first (binding `rowids` one at a
// time to ?1 when given), then inserts one row at position 0 for each with
// `insert_sql`.
Result<void> backfill_rows(Connection& conn, std::string_view select_sql,
                           std::string_view insert_sql,
                           const std::vector<std::int64_t>* rowids = nullptr) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto select = KVO_TRY(Statement::prepare(conn, select_sql));
        auto read = [&]() -> Result<void> {
            while (KVO_TRY(select.step()))
                rows.emplace_back(KVO_TRY(select.text(0)), KVO_TRY(select.text(1)));
            return {};
        };
        if (!rowids) {
            KVO_TRY_VOID(read());
        } else {
            for (std::int64_t rowid : *rowids) {
                select.reset();
                KVO_TRY_VOID(select.bind(1, rowid));
                KVO_TRY_VOID(read());
            }
        }
    }
    auto insert = KVO_TRY(Statement::prepare(conn, insert_sql));
    for (const auto& [id, path] : rows) {
        insert.reset();
        KVO_TRY_VOID(insert.bind(1, new_uuid_v4()));
        KVO_TRY_VOID(insert.bind(2, id));
        KVO_TRY_VOID(insert.bind(3, path));
        KVO_TRY_VOID(insert.run());
    }
    return tx.commit();
}

// Whether `table`.`column` is declared TEXT with the binary collation.
bool plain_text_column(Connection& conn, const char* table, const char* column) {
    const char* type = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(conn.handle(), "main", table, column, &type, &collation,
                                      nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    return type && collation && sqlite3_stricmp(type, "TEXT") == 0 &&
           sqlite3_stricmp(collation, "BINARY") == 0;
}

// SQLite's order of a value of a TEXT column under the binary collation in a
// UTF-8 file: NULL, then text, then blobs, each of those byte by byte with a
// prefix first. -2 for a number, which such a column does not hold.
int storage_rank(int type) {
    switch (type) {
        case SQLITE_NULL: return 0;
        case SQLITE_TEXT: return 1;
        case SQLITE_BLOB: return 2;
        default: return -2;
    }
}

// The first column of a statement's current row, read once per row.
struct Key {
    int rank = 0;
    const void* bytes = nullptr;
    int size = 0;
};

Key key_of(sqlite3_stmt* s) {
    Key key{storage_rank(sqlite3_column_type(s, 0))};
    if (key.rank == 1) key.bytes = sqlite3_column_text(s, 0);
    if (key.rank == 2) key.bytes = sqlite3_column_blob(s, 0);
    if (key.rank > 0) key.size = sqlite3_column_bytes(s, 0);
    return key;
}

int compare_keys(const Key& a, const Key& b) {
    if (a.rank != b.rank || a.rank == 0) return a.rank - b.rank;
    const int common = std::min(a.size, b.size);
    const int c = common == 0 ? 0 : std::memcmp(a.bytes, b.bytes, static_cast<std::size_t>(common));
    return c != 0 ? c : a.size - b.size;
}

// For each side table (asset_images, asset_files): the rowids (ascending) of
// the assets rows that "id NOT IN (SELECT DISTINCT asset_id FROM <side>)"
// keeps. Found in one walk over the ids of assets in the order of their index,
// with each side's asset_ids walked alongside in the order of theirs: narrow
// indexes read once, instead of looking every asset up in each side's index
// (at a million assets about 1 s instead of 10). nullopt when the columns are
// not such that the walk compares exactly as SQLite does (another encoding,
// declared type or collation, a number in the column): the stored format's
// statements then decide.
using SideRows = std::vector<std::vector<std::int64_t>>;
Result<std::optional<SideRows>> ids_not_in(Connection& conn,
                                           std::span<const char* const> sides) {
    using Found = std::optional<SideRows>;
    {
        auto encoding = KVO_TRY(Statement::prepare(conn, "PRAGMA encoding"));
        if (!KVO_TRY(encoding.step()) || KVO_TRY(encoding.text(0)) != "UTF-8") return Found{};
    }
    if (!plain_text_column(conn, "assets", "id")) return Found{};
    struct Side {
        Statement rows;
        bool at_row = false;    // a row of `rows` is ready, its asset_id in `key`
        bool empty = false;     // NOT IN an empty set holds for every id, NULL included
        bool has_null = false;  // NOT IN a set holding NULL is false or NULL for every id
        Key key;
    };
    std::vector<Side> walks;
    for (const char* side : sides) {
        if (!plain_text_column(conn, side, "asset_id")) return Found{};
        auto rows = KVO_TRY(Statement::prepare(
            conn, std::string("SELECT asset_id FROM ") + side + " ORDER BY asset_id"));
        const bool at_row = KVO_TRY(rows.step());
        const bool has_null = at_row && sqlite3_column_type(rows.handle(), 0) == SQLITE_NULL;
        walks.push_back(Side{std::move(rows), at_row, !at_row, has_null, Key{}});
        if (at_row) walks.back().key = key_of(walks.back().rows.handle());
        if (walks.back().key.rank < 0) return Found{};
    }
    auto ids = KVO_TRY(Statement::prepare(conn, "SELECT id, rowid FROM assets ORDER BY id"));
    sqlite3_stmt* a = ids.handle();
    SideRows kept(sides.size());
    while (KVO_TRY(ids.step())) {
        const Key id = key_of(a);
        if (id.rank < 0) return Found{};
        for (std::size_t i = 0; i < walks.size(); ++i) {
            Side& side = walks[i];
            if (side.has_null) continue;
            if (side.empty) {
                kept[i].push_back(sqlite3_column_int64(a, 1));
                continue;
            }
            if (id.rank == 0) continue;  // NULL NOT IN a non-empty set is NULL
            int order = -1;
            while (side.at_row && (order = compare_keys(side.key, id)) < 0) {
                side.at_row = KVO_TRY(side.rows.step());
                if (!side.at_row) break;
                side.key = key_of(side.rows.handle());
                if (side.key.rank < 0) return Found{};
            }
            if (!side.at_row || order != 0) kept[i].push_back(sqlite3_column_int64(a, 1));
        }
    }
    for (auto& rowids : kept) std::sort(rowids.begin(), rowids.end());
    return Found{std::move(kept)};
}

// One of the first two back-fills: rows of `side` for assets that have none,
// from `path_column`. `candidates` are the rowids the walk above found (the
// full check), else `only_changed` limits the statement to the assets that
// may need it.
Result<void> backfill_side(Connection& conn, const char* side, const char* path_column,
                           const std::vector<std::int64_t>* candidates,
                           const std::string& only_changed) {
    const std::string insert = std::string("INSERT INTO ") + side +
                               " (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, 0)";
    const std::string select = std::string("SELECT id, ") + path_column + " FROM assets WHERE ";
    const std::string has_path = std::string(path_column) + " != ''";
    // Each candidate read with the statement's other condition.
    if (candidates)
        return backfill_rows(conn, select + "rowid = ?1 AND " + has_path, insert, candidates);
    if (only_changed.empty())
        return backfill_rows(conn,
                             select + has_path + " AND id NOT IN (SELECT DISTINCT asset_id FROM " +
                                 side + ")",
                             insert);
    // NOT EXISTS over the asset_id index: NOT IN with DISTINCT would first copy
    // every asset_id. It differs from NOT IN only where a NULL is involved: a
    // NULL id, which the limit (id IN ...) never keeps, or a NULL asset_id,
    // which the stored format's schema does not allow.
    return backfill_rows(conn,
                         select + has_path + " AND NOT EXISTS (SELECT 1 FROM " + side +
                             " s WHERE s.asset_id = assets.id)" + only_changed,
                         insert);
}

std::optional<std::string_view> category_of(std::string_view main_path) {
    auto dot = main_path.rfind('.');
    std::string ext =
        lower_full(dot == std::string_view::npos ? main_path : main_path.substr(dot + 1));
    for (const auto& type : kAssetTypes)
        for (auto known : type.extensions)
            if (known == ext) return type.name;
    return std::nullopt;
}

// The last back-fill also marks the check done: rows it changed need no
// second look.
Result<void> backfill_categories(Connection& conn, const std::string& only_changed,
                                 bool additions) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto select = KVO_TRY(Statement::prepare(
            conn, "SELECT id, asset_rel_path FROM assets WHERE categories = ''" + only_changed));
        while (KVO_TRY(select.step()))
            rows.emplace_back(KVO_TRY(select.text(0)), KVO_TRY(select.text(1)));
    }
    auto update =
        KVO_TRY(Statement::prepare(conn, "UPDATE assets SET categories = ?1 WHERE id = ?2"));
    for (const auto& [id, main_path] : rows) {
        auto category = category_of(main_path);
        if (!category) continue;
        update.reset();
        KVO_TRY_VOID(update.bind(1, *category));
        KVO_TRY_VOID(update.bind(2, id));
        KVO_TRY_VOID(update.run());
    }
    if (additions) KVO_TRY_VOID(mark_backfill_checked(conn));
    return tx.commit();
}

}  // namespace

std::optional<std::span<const std::string_view>> file_type_extensions(std::string_view type_name) {
    for (const auto& type : kAssetTypes)
        if (type.name == type_name) return type.extensions;
    return std::nullopt;
}

namespace {

// Schema, additions and back-fills.
Result<void> open_steps(Connection& conn) {
    // Back-filling a large old catalogue inserts rows under random UUID keys
    // all over the indexes; with SQLite's default 2 MiB page cache most of that
    // time goes to spilling and re-reading pages. The limit is put back
    // afterwards, which also frees the extra pages.
    ScopedPragma cache(conn, "cache_size", -65536);  // 64 MiB
    // Each step of the opening commits on its own, and a step lost to a power
    // cut is simply done again at the next opening (the file stays whole in
    // WAL mode either way): no wait for the disk at each of those commits.
    ScopedPragma sync(conn, "synchronous", 1);  // NORMAL
    KVO_TRY_VOID(create_schema(conn));
    KVO_TRY_VOID(add_categories_column(conn));
    // The additions exist before the back-fills, so that every write from here
    // on is recorded; once one back-fill check has covered every row, later
    // openings look only at rows written since (kvo_unchecked).
    const bool additions = KVO_TRY(ensure_additions(conn));
    const bool limited = additions && KVO_TRY(backfill_may_be_limited(conn));
    const std::string only_changed =
        limited ? " AND id IN (SELECT asset_id FROM kvo_unchecked)" : "";
    constexpr const char* kSides[] = {"asset_images", "asset_files"};
    std::optional<SideRows> candidates;
    if (!limited) candidates = KVO_TRY(ids_not_in(conn, kSides));
    KVO_TRY_VOID(backfill_side(conn, "asset_images", "cover_rel_path",
                               candidates ? &(*candidates)[0] : nullptr, only_changed));
    KVO_TRY_VOID(backfill_side(conn, "asset_files", "asset_rel_path",
                               candidates ? &(*candidates)[1] : nullptr, only_changed));
    KVO_TRY_VOID(backfill_categories(conn, only_changed, additions));
    return additions ? finish_additions(conn) : Result<void>{};
}

}  // namespace

Result<void> init_db(Connection& conn) {
    KVO_TRY_VOID(open_steps(conn));
    // A search whose term has wildcards checks each candidate's row in
    // kvo_entry, and a frequent literal run touches most of its pages (63 MiB
    // at a million assets). SQLite's default 2 MiB cache reads them from the
    // file again on every such search, one system call per page, which under
    // load took 270 ms; this cache keeps them between searches. It grows only
    // with the pages actually read, so a small library pays no more than its
    // size; the first such search after opening pays for filling it. The file
    // is not memory-mapped: libraries live on removable disks too, and through
    // a mapping an I/O error on the file (the disk unplugged, the file cut
    // short by another program) kills KVO with SIGBUS instead of failing the
    // call.
    (void)exec(conn, "PRAGMA cache_size = -98304");  // 96 MiB
    return {};
}

}  // namespace kvo::db
