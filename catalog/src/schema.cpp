// Schema, in-place migration and the back-fills of older catalogues.
//
// Each step runs as one transaction: a step either completes or leaves the file
// as it was, and a large old catalogue is upgraded with one commit per step
// rather than one per row. WAL is requested outside any transaction, since
// SQLite cannot change the journal mode inside one.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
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

// Reads every (id, path) row of `select_sql` first, then inserts one row at
// position 0 for each with `insert_sql`.
Result<void> backfill_rows(Connection& conn, std::string_view select_sql,
                           std::string_view insert_sql) {
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto select = KVO_TRY(Statement::prepare(conn, select_sql));
        while (KVO_TRY(select.step()))
            rows.emplace_back(KVO_TRY(select.text(0)), KVO_TRY(select.text(1)));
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

// Back-filling a large old catalogue inserts rows under random UUID keys all
// over the indexes; with SQLite's default 2 MiB page cache most of that time
// goes to spilling and re-reading pages. The cache limit is raised while
// init_db runs and put back afterwards, which also frees the extra pages.
class LargerPageCache {
  public:
    explicit LargerPageCache(Connection& conn) : conn_(conn) {
        auto get = Statement::prepare(conn_, "PRAGMA cache_size");
        if (!get) return;
        auto row = get->step();
        if (!row || !*row) return;
        auto size = get->integer(0);
        if (!size) return;
        previous_ = *size;
        if (!exec(conn_, "PRAGMA cache_size = -65536")) previous_.reset();  // 64 MiB
    }
    ~LargerPageCache() {
        if (!previous_) return;
        std::string restore = "PRAGMA cache_size = " + std::to_string(*previous_);
        (void)exec(conn_, restore.c_str());
    }
    LargerPageCache(const LargerPageCache&) = delete;
    LargerPageCache& operator=(const LargerPageCache&) = delete;

  private:
    Connection& conn_;
    std::optional<std::int64_t> previous_;
};

}  // namespace

std::optional<std::span<const std::string_view>> file_type_extensions(std::string_view type_name) {
    for (const auto& type : kAssetTypes)
        if (type.name == type_name) return type.extensions;
    return std::nullopt;
}

namespace {

// Schema, additions and back-fills, with a larger cache while they run.
Result<void> open_steps(Connection& conn) {
    LargerPageCache cache(conn);
    KVO_TRY_VOID(create_schema(conn));
    KVO_TRY_VOID(add_categories_column(conn));
    // The additions exist before the back-fills, so that every write from here
    // on is recorded; once one back-fill check has covered every row, later
    // openings look only at rows written since (kvo_unchecked).
    const bool additions = KVO_TRY(ensure_additions(conn));
    const bool limited = additions && KVO_TRY(backfill_may_be_limited(conn));
    // NOT EXISTS over the asset_id index gives the rows of the stored format's
    // "id NOT IN (SELECT DISTINCT asset_id ...)" (asset_id is never NULL).
    const std::string only_changed =
        limited ? " AND id IN (SELECT asset_id FROM kvo_unchecked)" : "";
    KVO_TRY_VOID(backfill_rows(
        conn,
        "SELECT id, cover_rel_path FROM assets WHERE cover_rel_path != '' AND NOT EXISTS "
        "(SELECT 1 FROM asset_images i WHERE i.asset_id = assets.id)" +
            only_changed,
        "INSERT INTO asset_images (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, 0)"));
    KVO_TRY_VOID(backfill_rows(
        conn,
        "SELECT id, asset_rel_path FROM assets WHERE asset_rel_path != '' AND NOT EXISTS "
        "(SELECT 1 FROM asset_files f WHERE f.asset_id = assets.id)" +
            only_changed,
        "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES (?1, ?2, ?3, 0)"));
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
