#include "listing_index.hpp"

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <bit>
#include <limits>
#include <random>
#include <unordered_set>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "rows.hpp"
#include "statement.hpp"
#include "text_fold.hpp"
#include "transaction.hpp"

namespace kvo::db {

// What a write did to one row that an order held in memory has: its type
// bits changed where it stands (its key did not change), or it leaves (gone,
// or to be placed again by place_rows).
struct Touched {
    std::int64_t rid;
    std::optional<std::uint8_t> kinds;  // nullopt: the row leaves the order
};

// The display order held in memory for one connection: rowids of assets in
// ascending (created_at, rowid) order (the page shows it from the end: newest
// first, and among equal created_at the higher rowid first), with each row's
// type bits beside it. `generation` names the state of kvo_entry it mirrors.
// `pending`: changes to rows it holds that are not applied to it yet (later
// ones over earlier ones); the order is exact once they are, and they are
// applied before anything reads it or places rows in it.
struct ListingCache {
    bool ready = false;
    std::int64_t generation = 0;
    std::int64_t schema_version = 0;
    std::vector<std::int64_t> rids;
    std::vector<std::uint8_t> kinds;
    std::vector<Touched> pending;
    // The name order, the same way (ascending sort key, then rowid): read
    // from its index at its first use after the order above was (re)loaded,
    // then kept up to date with it.
    bool names_ready = false;
    std::vector<std::int64_t> name_rids;
    std::vector<std::uint8_t> name_kinds;
    std::vector<Touched> name_pending;
};

namespace {

constexpr int kFormat = 4;
// The build goes in about ten steps of at most this many rows, each its own
// transaction.
constexpr std::int64_t kMaxBuildStep = 100000;
// More changed rows than this are applied with set statements and a reload of
// the order rather than row by row.
constexpr std::size_t kBulkChanges = 2000;
// The saved display order is written again at an opening once more rows than
// this changed since it was written (each costs a few row comparisons there).
constexpr std::size_t kResaveAfter = 500;

constexpr const char* kTypeNames[] = {"3d", "image", "video", "audio", "document"};

// The type bits exactly as the type filter's LIKE sees the categories text:
// bit i is set when "(',' || categories || ',') LIKE '%,<type i>,%'" holds,
// that is when one comma-separated field of the text equals the type name,
// ASCII letters in any case (LIKE's own case rule; it reads its operand only
// up to a NUL, and a NULL gives NULL). The statement's five LIKEs took about
// 1 s of a million-row build; this does the same in one pass.
void kinds_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    const std::string_view all(reinterpret_cast<const char*>(text));
    // Past a NUL LIKE sees neither the rest nor the closing comma: the field
    // the NUL cuts short is then not followed by one.
    const bool cut = static_cast<std::size_t>(sqlite3_value_bytes(argv[0])) > all.size();
    auto same = [](std::string_view field, std::string_view name) {
        if (field.size() != name.size()) return false;
        for (std::size_t i = 0; i < field.size(); ++i) {
            char c = field[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != name[i]) return false;
        }
        return true;
    };
    std::int64_t bits = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = all.find(',', from);
        const std::string_view field =
            all.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        const bool closed = comma != std::string_view::npos || !cut;
        for (unsigned i = 0; closed && i < std::size(kTypeNames); ++i)
            if (same(field, kTypeNames[i])) bits |= std::int64_t{1} << i;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    sqlite3_result_int64(ctx, bits);
}

constexpr const char* kObjects =
    "CREATE TABLE kvo_state (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE kvo_entry (rid INTEGER PRIMARY KEY, created_at TEXT, kinds INTEGER NOT NULL, "
    "fname TEXT NOT NULL, ftags TEXT NOT NULL, skey BLOB);"
    "CREATE INDEX kvo_entry_order ON kvo_entry(created_at, rid, kinds);"
    "CREATE INDEX kvo_entry_name ON kvo_entry(skey, rid, kinds);"
    // Each asset's tags (one row per distinct fold, in its first spelling),
    // and per tag and spelling the number of assets that spell it so.
    "CREATE TABLE kvo_tag (fold TEXT NOT NULL, rid INTEGER NOT NULL, spelling TEXT NOT NULL, "
    "PRIMARY KEY (fold, rid)) WITHOUT ROWID;"
    "CREATE INDEX kvo_tag_rid ON kvo_tag(rid);"
    "CREATE TABLE kvo_tag_name (fold TEXT NOT NULL, spelling TEXT NOT NULL, n INTEGER NOT NULL, "
    "PRIMARY KEY (fold, spelling)) WITHOUT ROWID;"
    // No per-row column sizes (columnsize = 0): nothing ranks by them, and
    // writing them took a tenth of the build.
    "CREATE VIRTUAL TABLE kvo_text USING fts5(fname, ftags, tokenize = 'trigram case_sensitive 1', "
    "content = 'kvo_entry', content_rowid = 'rid', columnsize = 0);"
    "CREATE TABLE kvo_changed (rid INTEGER PRIMARY KEY);"
    // The display order saved whole (rowids as 8-byte little-endian integers,
    // type bits one byte each), and the rowids whose derived rows changed since
    // it was written: an opening reads these instead of the whole order index.
    "CREATE TABLE kvo_order (id INTEGER PRIMARY KEY CHECK (id = 1), rids BLOB NOT NULL, "
    "kinds BLOB NOT NULL);"
    "CREATE TABLE kvo_order_changed (rid INTEGER PRIMARY KEY);"
    "CREATE TABLE kvo_unchecked (asset_id TEXT PRIMARY KEY);"
    // A REPLACE removes the row holding the same id without a delete trigger:
    // record that row before the insert.
    "CREATE TRIGGER kvo_assets_before_insert BEFORE INSERT ON assets BEGIN "
    "INSERT OR IGNORE INTO kvo_changed SELECT rowid FROM assets WHERE id = NEW.id; END;"
    "CREATE TRIGGER kvo_assets_insert AFTER INSERT ON assets BEGIN "
    "INSERT OR IGNORE INTO kvo_changed VALUES (NEW.rowid); "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (NEW.id); END;"
    "CREATE TRIGGER kvo_assets_before_update BEFORE UPDATE OF id ON assets BEGIN "
    "INSERT OR IGNORE INTO kvo_changed SELECT rowid FROM assets WHERE id = NEW.id; END;"
    "CREATE TRIGGER kvo_assets_update AFTER UPDATE ON assets BEGIN "
    "INSERT OR IGNORE INTO kvo_changed VALUES (OLD.rowid); "
    "INSERT OR IGNORE INTO kvo_changed VALUES (NEW.rowid); "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (NEW.id); END;"
    "CREATE TRIGGER kvo_assets_delete AFTER DELETE ON assets BEGIN "
    "INSERT OR IGNORE INTO kvo_changed VALUES (OLD.rowid); END;"
    // Removing an asset's image or file rows may leave it needing a back-fill.
    // These name only the catalogue's own table, so that another program may
    // still rebuild the assets table (create, copy, drop, rename).
    "CREATE TRIGGER kvo_images_delete AFTER DELETE ON asset_images BEGIN "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (OLD.asset_id); END;"
    "CREATE TRIGGER kvo_images_update AFTER UPDATE ON asset_images BEGIN "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (OLD.asset_id); END;"
    "CREATE TRIGGER kvo_files_delete AFTER DELETE ON asset_files BEGIN "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (OLD.asset_id); END;"
    "CREATE TRIGGER kvo_files_update AFTER UPDATE ON asset_files BEGIN "
    "INSERT OR IGNORE INTO kvo_unchecked VALUES (OLD.asset_id); END;";

// Every object above, for the presence check and for removal.
constexpr const char* kObjectNames[] = {
    "kvo_state",          "kvo_entry",         "kvo_entry_order",
    "kvo_text",           "kvo_changed",       "kvo_unchecked",
    "kvo_order",          "kvo_order_changed", "kvo_entry_name",
    "kvo_tag",            "kvo_tag_rid",       "kvo_tag_name",
    "kvo_assets_before_insert", "kvo_assets_insert", "kvo_assets_before_update",
    "kvo_assets_update",  "kvo_assets_delete", "kvo_images_delete",
    "kvo_images_update",  "kvo_files_delete",  "kvo_files_update",
};

// The derived row of assets rows, the insert's head (a WHERE follows).
constexpr const char* kInsertEntry =
    "INSERT INTO kvo_entry (rid, created_at, kinds, fname, ftags, skey) SELECT rowid, created_at, "
    "kvo_kinds(categories), kvo_fold(name), kvo_fold(tags), kvo_sortkey(name) FROM assets ";

std::int64_t new_generation() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return static_cast<std::int64_t>(rng() >> 1);
}

ListingCache& cache_of(Connection& conn) {
    auto& cache = conn.listing_cache();
    if (!cache) cache = std::make_shared<ListingCache>();
    return *cache;
}

Result<std::optional<std::int64_t>> state_value(Connection& conn, std::string_view key) {
    auto get = KVO_TRY(Statement::prepare(conn, "SELECT value FROM kvo_state WHERE key = ?1"));
    KVO_TRY_VOID(get.bind(1, key));
    if (!KVO_TRY(get.step())) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{KVO_TRY(get.integer(0))};
}

Result<void> set_state(Connection& conn, std::string_view key, std::int64_t value) {
    auto set = KVO_TRY(
        Statement::prepare(conn, "INSERT OR REPLACE INTO kvo_state (key, value) VALUES (?1, ?2)"));
    KVO_TRY_VOID(set.bind(1, key));
    KVO_TRY_VOID(set.bind(2, value));
    return set.run();
}

Result<std::int64_t> single_int(Connection& conn, const char* sql) {
    auto stmt = KVO_TRY(Statement::prepare(conn, sql));
    if (!KVO_TRY(stmt.step())) return fail("no row");
    return stmt.integer(0);
}

// Room for the rows a session adds: a full vector would be copied whole when
// the next new asset is appended.
void leave_room(ListingCache& cache) {
    const std::size_t want = cache.rids.size() + cache.rids.size() / 8 + 1024;
    cache.rids.reserve(want);
    cache.kinds.reserve(want);
}

// Reads the display order of kvo_entry whole, from its covering index.
Result<void> scan_order(Connection& conn, ListingCache& cache) {
    cache.rids.clear();
    cache.kinds.clear();
    // The largest rowid bounds the count well enough for the reservation
    // without a counting pass.
    // Each of MAX and MIN alone is one index look-up; together in one
    // expression SQLite scans the table for them.
    auto most = KVO_TRY(single_int(conn, "SELECT COALESCE((SELECT MAX(rid) FROM kvo_entry) - "
                                         "(SELECT MIN(rid) FROM kvo_entry) + 1, 0)"));
    const auto reserve = static_cast<std::size_t>(std::clamp<std::int64_t>(most, 0, 1 << 24));
    cache.rids.reserve(reserve);
    cache.kinds.reserve(reserve);
    auto scan = KVO_TRY(Statement::prepare(
        conn, "SELECT rid, kinds FROM kvo_entry INDEXED BY kvo_entry_order ORDER BY created_at, rid"));
    sqlite3_stmt* s = scan.handle();
    for (;;) {
        if (!KVO_TRY(scan.step())) break;
        cache.rids.push_back(sqlite3_column_int64(s, 0));
        cache.kinds.push_back(static_cast<std::uint8_t>(sqlite3_column_int64(s, 1)));
    }
    return {};
}

// Reads one column of the saved order into `out`; false when there is none or
// its size does not fit.
template <typename T>
Result<bool> read_saved(Connection& conn, const char* column, std::vector<T>& out) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(conn.handle(), "main", "kvo_order", column, 1, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;  // no saved order (or not a blob): read the index instead
    }
    const int bytes = sqlite3_blob_bytes(blob);
    if (bytes % static_cast<int>(sizeof(T)) != 0) {
        sqlite3_blob_close(blob);
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(bytes) / sizeof(T);
    // With leave_room's margin at once: growing afterwards copies the whole
    // order (8 MiB at a million rows) into fresh memory.
    out.reserve(count + count / 8 + 1024);
    out.resize(count);
    const int rc = bytes == 0 ? SQLITE_OK : sqlite3_blob_read(blob, out.data(), bytes, 0);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc), rc);
    return true;
}

Result<bool> entry_before(Statement& cmp, std::int64_t a, std::int64_t b);

// Membership of a rowid in a set of matches: a bit map over their range when
// it is not too wide, a hash set otherwise.
class RidSet {
  public:
    explicit RidSet(const std::vector<std::int64_t>& rids) {
        if (rids.empty()) return;
        auto [lo, hi] = std::minmax_element(rids.begin(), rids.end());
        const auto span = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(*lo);
        if (span < (std::uint64_t{1} << 27)) {
            base_ = *lo;
            bits_.assign(span / 64 + 1, 0);
            for (auto r : rids) {
                auto i = static_cast<std::uint64_t>(r) - static_cast<std::uint64_t>(base_);
                bits_[i / 64] |= std::uint64_t{1} << (i % 64);
            }
        } else {
            hashed_.emplace(rids.begin(), rids.end());
        }
    }
    bool contains(std::int64_t rid) const {
        if (hashed_) return hashed_->contains(rid);
        if (bits_.empty()) return false;
        auto i = static_cast<std::uint64_t>(rid) - static_cast<std::uint64_t>(base_);
        if (i / 64 >= bits_.size()) return false;
        return (bits_[i / 64] >> (i % 64)) & 1;
    }

  private:
    std::int64_t base_ = 0;
    std::vector<std::uint64_t> bits_;
    std::optional<std::unordered_set<std::int64_t>> hashed_;
};

// One order held in memory: rowids ascending by `key` (a kvo_entry column),
// then by rowid, with each row's type bits beside it.
struct OrderRef {
    std::vector<std::int64_t>& rids;
    std::vector<std::uint8_t>& kinds;
    std::vector<Touched>& pending;
    const char* key;
};

OrderRef by_created(ListingCache& cache) {
    return {cache.rids, cache.kinds, cache.pending, "created_at"};
}
OrderRef by_name(ListingCache& cache) {
    return {cache.name_rids, cache.name_kinds, cache.name_pending, "skey"};
}

// Applies the changes waiting for the order held in memory, in one pass: a
// bulk edit of tags or categories moves no row, and rewriting the whole order
// for it took tens of milliseconds a commit at a million rows.
void settle(OrderRef cache) {
    std::vector<Touched> touched = std::move(cache.pending);
    cache.pending.clear();
    if (touched.empty()) return;
    if (touched.size() == 1) {
        // A single write: the row is found from the end (newest first). Each
        // removal found so moves the rest of the order, so a batch of them
        // takes the one pass below.
        const Touched& t = touched.front();
        auto at = std::find(cache.rids.rbegin(), cache.rids.rend(), t.rid);
        if (at == cache.rids.rend()) return;
        const auto index = static_cast<std::ptrdiff_t>(cache.rids.rend() - at - 1);
        if (t.kinds) {
            cache.kinds[static_cast<std::size_t>(index)] = *t.kinds;
        } else {
            cache.rids.erase(cache.rids.begin() + index);
            cache.kinds.erase(cache.kinds.begin() + index);
        }
        return;
    }
    // By rowid, the latest change of each row only: among one row's changes
    // the later in `touched` comes later.
    std::vector<std::size_t> order(touched.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(touched[a].rid, a) < std::tie(touched[b].rid, b);
    });
    std::vector<Touched> sorted;
    sorted.reserve(touched.size());
    for (const std::size_t i : order) {
        const Touched& t = touched[i];
        if (!sorted.empty() && sorted.back().rid == t.rid)
            sorted.back() = t;
        else
            sorted.push_back(t);
    }
    std::vector<std::int64_t> rids;
    rids.reserve(sorted.size());
    for (const Touched& t : sorted) rids.push_back(t.rid);
    const RidSet marked(rids);
    std::size_t kept = 0;
    bool dropped = false;
    for (std::size_t i = 0; i < cache.rids.size(); ++i) {
        const std::int64_t rid = cache.rids[i];
        if (marked.contains(rid)) {
            auto t = std::lower_bound(sorted.begin(), sorted.end(), rid,
                                      [](const Touched& a, std::int64_t r) { return a.rid < r; });
            if (!t->kinds) {
                dropped = true;
                continue;
            }
            cache.kinds[i] = *t->kinds;
        }
        if (dropped) {
            cache.rids[kept] = rid;
            cache.kinds[kept] = cache.kinds[i];
        }
        ++kept;
    }
    cache.rids.resize(kept);
    cache.kinds.resize(kept);
}

// Records `touched` for the order held in memory. A pass over the order costs
// a few milliseconds at a million rows whatever the number of rows it
// changes, and a bulk job commits hundreds of times: the changes wait for the
// next reading of the order (or for enough of them to be worth a pass).
void update_rows(OrderRef cache, const std::vector<Touched>& touched) {
    cache.pending.insert(cache.pending.end(), touched.begin(), touched.end());
    if (cache.pending.size() > std::max<std::size_t>(4096, cache.rids.size() / 16)) settle(cache);
}

// Puts the rows whose rowids are listed in `table` (kvo_changed or
// kvo_order_changed) in their places in the order held in memory, which
// mirrors kvo_entry except for those rows: removes them (unless the caller
// did), then places each one that has a derived row now by bisection, in one
// pass over the order.
Result<void> place_rows(Connection& conn, OrderRef cache, const std::string& table,
                        bool remove = true, const RidSet* skip = nullptr) {
    if (remove) {
        std::vector<Touched> leaving;
        auto list = KVO_TRY(Statement::prepare(conn, "SELECT rid FROM " + table));
        while (KVO_TRY(list.step())) leaving.push_back({sqlite3_column_int64(list.handle(), 0), std::nullopt});
        update_rows(cache, leaving);
    }

    // The rows to place, in ascending order: their places never go backwards.
    std::vector<std::pair<std::int64_t, std::uint8_t>> added;
    {
        auto rows = KVO_TRY(Statement::prepare(
            conn, "SELECT rid, kinds FROM kvo_entry WHERE rid IN (SELECT rid FROM " + table +
                      ") ORDER BY " + cache.key + ", rid"));
        while (KVO_TRY(rows.step())) {
            const std::int64_t rid = sqlite3_column_int64(rows.handle(), 0);
            if (skip != nullptr && skip->contains(rid)) continue;
            added.emplace_back(rid, static_cast<std::uint8_t>(sqlite3_column_int64(rows.handle(), 1)));
        }
    }
    if (added.empty()) return {};
    settle(cache);  // the bisection reads the rows around each place
    const std::string key(cache.key);
    auto before = KVO_TRY(Statement::prepare(
        conn, "SELECT (a." + key + ", a.rid) < (b." + key + ", b.rid) FROM kvo_entry a, kvo_entry b "
              "WHERE a.rid = ?1 AND b.rid = ?2"));
    std::vector<std::size_t> places;
    places.reserve(added.size());
    std::size_t from = 0;
    for (const auto& entry : added) {
        const std::int64_t rid = entry.first;
        std::size_t lo = from, hi = cache.rids.size();
        // Most new rows are the newest: try the end first.
        if (lo < hi && KVO_TRY(entry_before(before, cache.rids[hi - 1], rid))) lo = hi;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (KVO_TRY(entry_before(before, cache.rids[mid], rid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        places.push_back(lo);
        from = lo;
    }
    if (places.front() == cache.rids.size()) {
        for (const auto& [rid, kinds] : added) {
            cache.rids.push_back(rid);
            cache.kinds.push_back(kinds);
        }
        return {};
    }
    std::vector<std::int64_t> rids;
    std::vector<std::uint8_t> kinds;
    const std::size_t total = cache.rids.size() + added.size();
    rids.reserve(total + total / 8 + 1024);
    kinds.reserve(total + total / 8 + 1024);
    std::size_t next = 0;
    for (std::size_t i = 0; i <= cache.rids.size(); ++i) {
        while (next < added.size() && places[next] == i) {
            rids.push_back(added[next].first);
            kinds.push_back(added[next].second);
            ++next;
        }
        if (i == cache.rids.size()) break;
        rids.push_back(cache.rids[i]);
        kinds.push_back(cache.kinds[i]);
    }
    cache.rids = std::move(rids);
    cache.kinds = std::move(kinds);
    return {};
}

// Reads the display order of kvo_entry into memory: the saved order with the
// rows changed since put in place, or else the order index. true when the
// saved order served.
Result<bool> load_order(Connection& conn, ListingCache& cache) {
    cache.ready = false;
    cache.rids.clear();
    cache.kinds.clear();
    cache.pending.clear();
    auto generation = KVO_TRY(state_value(conn, "generation"));
    bool saved = false;
    if constexpr (std::endian::native == std::endian::little) {
        saved = KVO_TRY(read_saved(conn, "rids", cache.rids)) &&
                KVO_TRY(read_saved(conn, "kinds", cache.kinds)) &&
                cache.rids.size() == cache.kinds.size();
    }
    // A saved order that does not fit kvo_entry (a row it names is gone) is
    // not used.
    if (saved && !place_rows(conn, by_created(cache), "kvo_order_changed")) saved = false;
    if (!saved) KVO_TRY_VOID(scan_order(conn, cache));
    leave_room(cache);
    cache.names_ready = false;
    cache.name_rids = {};
    cache.name_kinds = {};
    cache.name_pending = {};
    cache.generation = generation.value_or(0);
    cache.schema_version = KVO_TRY(single_int(conn, "PRAGMA schema_version"));
    cache.ready = true;
    return saved;
}

// Saves the display order held in memory (inside the caller's write
// transaction); it then needs no changed rows put in at the next reading.
Result<void> save_order(Connection& conn, ListingCache& cache) {
    if constexpr (std::endian::native != std::endian::little) return {};
    settle(by_created(cache));
    auto save = KVO_TRY(Statement::prepare(
        conn, "INSERT OR REPLACE INTO kvo_order (id, rids, kinds) VALUES (1, ?1, ?2)"));
    const auto rid_bytes = static_cast<sqlite3_uint64>(cache.rids.size() * sizeof(std::int64_t));
    // An empty vector's data() may be null, which SQLite would store as NULL.
    static const std::uint8_t nothing = 0;
    const void* rid_data = cache.rids.empty() ? &nothing : static_cast<const void*>(cache.rids.data());
    const void* kind_data = cache.kinds.empty() ? &nothing : static_cast<const void*>(cache.kinds.data());
    if (sqlite3_bind_blob64(save.handle(), 1, rid_data, rid_bytes, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_blob64(save.handle(), 2, kind_data, cache.kinds.size(), SQLITE_STATIC) !=
            SQLITE_OK)
        return std::unexpected(sqlite_error(conn.handle()));
    KVO_TRY_VOID(save.run());
    return exec(conn, "DELETE FROM kvo_order_changed");
}

// Whether the entry of `a` comes before that of `b` in ascending order; both
// are in kvo_entry. Compared by SQLite so that any stored type orders as the
// index orders it.
Result<bool> entry_before(Statement& cmp, std::int64_t a, std::int64_t b) {
    cmp.reset();
    KVO_TRY_VOID(cmp.bind(1, a));
    KVO_TRY_VOID(cmp.bind(2, b));
    if (!KVO_TRY(cmp.step())) return fail("entry missing");
    return KVO_TRY(cmp.integer(0)) != 0;
}

// Reads the name order whole from its index.
Result<void> scan_names(Connection& conn, ListingCache& cache) {
    cache.names_ready = false;
    cache.name_rids.clear();
    cache.name_kinds.clear();
    cache.name_pending.clear();
    cache.name_rids.reserve(cache.rids.capacity());
    cache.name_kinds.reserve(cache.kinds.capacity());
    auto scan = KVO_TRY(Statement::prepare(
        conn, "SELECT rid, kinds FROM kvo_entry INDEXED BY kvo_entry_name ORDER BY skey, rid"));
    sqlite3_stmt* s = scan.handle();
    while (KVO_TRY(scan.step())) {
        cache.name_rids.push_back(sqlite3_column_int64(s, 0));
        cache.name_kinds.push_back(static_cast<std::uint8_t>(sqlite3_column_int64(s, 1)));
    }
    cache.names_ready = true;
    return {};
}

// Writes the tag rows of assets and keeps the per-spelling counts with them:
// the counts' changes are gathered and written once at the end.
class TagWriter {
  public:
    static Result<TagWriter> prepare(Connection& conn) {
        TagWriter w;
        w.old_ = KVO_TRY(Statement::prepare(conn, "SELECT fold, spelling FROM kvo_tag WHERE rid = ?1"));
        w.drop_ = KVO_TRY(Statement::prepare(conn, "DELETE FROM kvo_tag WHERE rid = ?1"));
        w.add_ = KVO_TRY(
            Statement::prepare(conn, "INSERT INTO kvo_tag (fold, rid, spelling) VALUES (?1, ?2, ?3)"));
        w.tags_ = KVO_TRY(Statement::prepare(conn, "SELECT tags FROM assets WHERE rowid = ?1"));
        w.drop_one_ = KVO_TRY(Statement::prepare(conn, "DELETE FROM kvo_tag WHERE fold = ?1 AND rid = ?2"));
        w.respell_ = KVO_TRY(
            Statement::prepare(conn, "UPDATE kvo_tag SET spelling = ?3 WHERE fold = ?1 AND rid = ?2"));
        return w;
    }

    // Removes the tag rows of `rid`.
    Result<void> remove(std::int64_t rid) {
        old_->reset();
        KVO_TRY_VOID(old_->bind(1, rid));
        bool any = false;
        while (KVO_TRY(old_->step())) {
            any = true;
            --counts_[{KVO_TRY(old_->text(0)), KVO_TRY(old_->text(1))}];
        }
        if (!any) return {};
        drop_->reset();
        KVO_TRY_VOID(drop_->bind(1, rid));
        return drop_->run();
    }

    // Adds one tag row.
    Result<void> add_row(const std::string& fold, std::int64_t rid, const std::string& spelling) {
        add_->reset();
        KVO_TRY_VOID(add_->bind(1, fold));
        KVO_TRY_VOID(add_->bind(2, rid));
        KVO_TRY_VOID(add_->bind(3, spelling));
        KVO_TRY_VOID(add_->run());
        ++counts_[{fold, spelling}];
        return {};
    }

    // Brings the tag rows of `rid` in line with its assets row (none when it
    // is gone), writing only the tags that differ: a bulk edit adds or removes
    // one tag of assets that keep the others.
    Result<void> refresh(std::int64_t rid) {
        tags_->reset();
        KVO_TRY_VOID(tags_->bind(1, rid));
        if (!KVO_TRY(tags_->step())) return remove(rid);
        // A NULL or non-text value reads as its text form, as kvo_fold sees it.
        const unsigned char* text = sqlite3_column_text(tags_->handle(), 0);
        const int bytes = sqlite3_column_bytes(tags_->handle(), 0);
        const std::string value =
            text == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
        std::map<std::string, std::string> had;  // fold -> spelling
        old_->reset();
        KVO_TRY_VOID(old_->bind(1, rid));
        while (KVO_TRY(old_->step())) had.emplace(KVO_TRY(old_->text(0)), KVO_TRY(old_->text(1)));
        for (const auto& [fold, spelling] : asset_tags(value)) {
            auto was = had.find(fold);
            if (was == had.end()) {
                KVO_TRY_VOID(add_row(fold, rid, spelling));
                continue;
            }
            if (was->second != spelling) {
                respell_->reset();
                KVO_TRY_VOID(respell_->bind(1, fold));
                KVO_TRY_VOID(respell_->bind(2, rid));
                KVO_TRY_VOID(respell_->bind(3, spelling));
                KVO_TRY_VOID(respell_->run());
                --counts_[{fold, was->second}];
                ++counts_[{fold, spelling}];
            }
            had.erase(was);
        }
        for (const auto& [fold, spelling] : had) {  // tags it no longer has
            drop_one_->reset();
            KVO_TRY_VOID(drop_one_->bind(1, fold));
            KVO_TRY_VOID(drop_one_->bind(2, rid));
            KVO_TRY_VOID(drop_one_->run());
            --counts_[{fold, spelling}];
        }
        return {};
    }

    // Writes the gathered count changes.
    Result<void> flush(Connection& conn) {
        auto upsert = KVO_TRY(Statement::prepare(
            conn, "INSERT INTO kvo_tag_name (fold, spelling, n) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (fold, spelling) DO UPDATE SET n = n + excluded.n"));
        auto prune = KVO_TRY(
            Statement::prepare(conn, "DELETE FROM kvo_tag_name WHERE fold = ?1 AND spelling = ?2 AND n <= 0"));
        for (const auto& [name, delta] : counts_) {
            if (delta == 0) continue;
            upsert.reset();
            KVO_TRY_VOID(upsert.bind(1, name.first));
            KVO_TRY_VOID(upsert.bind(2, name.second));
            KVO_TRY_VOID(upsert.bind(3, delta));
            KVO_TRY_VOID(upsert.run());
            if (delta < 0) {
                prune.reset();
                KVO_TRY_VOID(prune.bind(1, name.first));
                KVO_TRY_VOID(prune.bind(2, name.second));
                KVO_TRY_VOID(prune.run());
            }
        }
        counts_.clear();
        return {};
    }

  private:
    std::optional<Statement> old_, drop_, add_, tags_, drop_one_, respell_;
    std::map<std::pair<std::string, std::string>, std::int64_t> counts_;
};

// Applies the recorded changes: derived rows and memory together.
Result<void> apply_changes(Connection& conn, ListingCache& cache) {
    std::vector<std::int64_t> changed;
    {
        auto list = KVO_TRY(Statement::prepare(conn, "SELECT rid FROM kvo_changed"));
        while (KVO_TRY(list.step())) changed.push_back(KVO_TRY(list.integer(0)));
    }
    if (changed.empty()) return {};

    {
        auto tags = KVO_TRY(TagWriter::prepare(conn));
        for (std::int64_t rid : changed) KVO_TRY_VOID(tags.refresh(rid));
        KVO_TRY_VOID(tags.flush(conn));
    }

    const std::string insert_entry(kInsertEntry);

    // Memory that does not mirror kvo_entry as it stands (another connection
    // changed it since) is read again before it takes deltas.
    const auto stored_generation = KVO_TRY(state_value(conn, "generation"));
    if (changed.size() <= kBulkChanges &&
        (!cache.ready || stored_generation.value_or(0) != cache.generation))
        KVO_TRY_VOID(load_order(conn, cache));
    if (changed.size() > kBulkChanges) {
        KVO_TRY_VOID(exec(conn,
                          "INSERT INTO kvo_text (kvo_text, rowid, fname, ftags) SELECT 'delete', "
                          "rid, fname, ftags FROM kvo_entry WHERE rid IN (SELECT rid FROM "
                          "kvo_changed);"
                          "DELETE FROM kvo_entry WHERE rid IN (SELECT rid FROM kvo_changed);"));
        KVO_TRY_VOID(exec(
            conn, (insert_entry + " WHERE rowid IN (SELECT rid FROM kvo_changed)").c_str()));
        KVO_TRY_VOID(exec(conn,
                          "INSERT INTO kvo_text (rowid, fname, ftags) SELECT rid, fname, ftags "
                          "FROM kvo_entry WHERE rid IN (SELECT rid FROM kvo_changed);"
                          "DELETE FROM kvo_changed;"
                          // Read from the index below; the next opening saves it again.
                          "DELETE FROM kvo_order; DELETE FROM kvo_order_changed;"));
        KVO_TRY_VOID(set_state(conn, "generation", new_generation()));
        KVO_TRY_VOID(load_order(conn, cache));
        return {};
    }

    auto old_entry = KVO_TRY(Statement::prepare(
        conn, "SELECT fname, ftags, created_at, skey, kinds FROM kvo_entry WHERE rid = ?1"));
    // The text index is written once for the whole catch-up, from a list of
    // the rows (a JSON array): each statement on it ends with its pending
    // terms written out as a segment of their own, which the index then
    // merges again and again when a statement is run for each row.
    auto remove_texts = KVO_TRY(Statement::prepare(
        conn, "INSERT INTO kvo_text (kvo_text, rowid, fname, ftags) SELECT 'delete', rid, fname, "
              "ftags FROM kvo_entry WHERE rid IN (SELECT value FROM json_each(?1))"));
    auto remove_entry = KVO_TRY(Statement::prepare(conn, "DELETE FROM kvo_entry WHERE rid = ?1"));
    auto add_entry = KVO_TRY(Statement::prepare(conn, insert_entry + " WHERE rowid = ?1"));
    auto add_texts = KVO_TRY(Statement::prepare(
        conn, "INSERT INTO kvo_text (rowid, fname, ftags) SELECT rid, fname, ftags FROM kvo_entry "
              "WHERE rid IN (SELECT value FROM json_each(?1))"));
    // Whether the new derived row keeps the old one's place in each order
    // (IS compares as the indexes order: same type, same bytes), and its
    // type bits now.
    auto new_place = KVO_TRY(Statement::prepare(
        conn, "SELECT created_at IS ?2, skey IS ?3, kinds FROM kvo_entry WHERE rid = ?1"));
    // The assets row against its derived row: which parts changed. Most
    // edits (tags, categories, covers, files) leave the keys of both orders
    // and the type bits as they were; the derived row then keeps its place in
    // the indexes and in memory, and only a changed text is written.
    auto compare = KVO_TRY(Statement::prepare(
        conn, "SELECT a.created_at IS e.created_at AND kvo_kinds(a.categories) IS e.kinds AND "
              "kvo_sortkey(a.name) IS e.skey, kvo_fold(a.name) IS e.fname AND kvo_fold(a.tags) IS "
              "e.ftags, e.fname, e.ftags FROM assets a, kvo_entry e WHERE a.rowid = ?1 AND "
              "e.rid = ?1"));
    auto set_text = KVO_TRY(Statement::prepare(
        conn, "UPDATE kvo_entry SET (fname, ftags) = (SELECT kvo_fold(name), kvo_fold(tags) FROM "
              "assets WHERE rowid = ?1) WHERE rid = ?1"));
    auto saved_changed =
        KVO_TRY(Statement::prepare(conn, "INSERT OR IGNORE INTO kvo_order_changed VALUES (?1)"));
    struct ValueFree {
        void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
    };
    using Value = std::unique_ptr<sqlite3_value, ValueFree>;

    // Rows that had a derived row are in the memory orders: each is updated
    // where it stands when its key is unchanged, or leaves to be placed again.
    // New rows are not looked for there.
    std::vector<Touched> by_time, by_key;
    std::vector<std::int64_t> stay_time, stay_key;
    auto run_for = [](Statement& stmt, std::int64_t rid) -> Result<void> {
        stmt.reset();
        KVO_TRY_VOID(stmt.bind(1, rid));
        return stmt.run();
    };
    // Which rows keep their places and only change their texts, and which
    // are written whole; read before anything changes.
    std::vector<std::int64_t> texts_only, whole;
    for (std::int64_t rid : changed) {
        compare.reset();
        KVO_TRY_VOID(compare.bind(1, rid));
        if (KVO_TRY(compare.step()) && KVO_TRY(compare.integer(0)) != 0) {
            stay_time.push_back(rid);
            stay_key.push_back(rid);
            if (KVO_TRY(compare.integer(1)) == 0) texts_only.push_back(rid);
            continue;  // else nothing the listing reads changed
        }
        whole.push_back(rid);
    }
    compare.reset();
    std::string texts = "[";
    for (const auto* rows : {&texts_only, &whole})
        for (std::int64_t rid : *rows) {
            if (texts.size() > 1) texts += ',';
            texts += std::to_string(rid);
        }
    texts += ']';
    if (texts.size() > 2) {
        remove_texts.reset();
        KVO_TRY_VOID(remove_texts.bind(1, texts));
        KVO_TRY_VOID(remove_texts.run());
    }
    for (std::int64_t rid : texts_only) KVO_TRY_VOID(run_for(set_text, rid));
    for (std::int64_t rid : whole) {
        old_entry.reset();
        KVO_TRY_VOID(old_entry.bind(1, rid));
        const bool present = KVO_TRY(old_entry.step());
        Value old_created, old_skey;
        std::int64_t old_kinds = -1;
        if (present) {
            sqlite3_stmt* o = old_entry.handle();
            old_created.reset(sqlite3_value_dup(sqlite3_column_value(o, 2)));
            old_skey.reset(sqlite3_value_dup(sqlite3_column_value(o, 3)));
            if (!old_created || !old_skey) return fail("out of memory");
            old_kinds = sqlite3_column_int64(o, 4);
            old_entry.reset();
            KVO_TRY_VOID(run_for(remove_entry, rid));
        }
        KVO_TRY_VOID(run_for(add_entry, rid));
        const bool exists = sqlite3_changes(conn.handle()) != 0;
        // New or gone: the saved order does not hold it as it is.
        if (!present || !exists) KVO_TRY_VOID(run_for(saved_changed, rid));
        if (!present) continue;  // a new row: placed below
        if (!exists) {
            by_time.push_back({rid, std::nullopt});
            by_key.push_back({rid, std::nullopt});
            continue;
        }
        new_place.reset();
        KVO_TRY_VOID(new_place.bind(1, rid));
        if (sqlite3_bind_value(new_place.handle(), 2, old_created.get()) != SQLITE_OK ||
            sqlite3_bind_value(new_place.handle(), 3, old_skey.get()) != SQLITE_OK)
            return std::unexpected(sqlite_error(conn.handle()));
        if (!KVO_TRY(new_place.step())) return fail("entry missing");
        const bool same_time = KVO_TRY(new_place.integer(0)) != 0;
        const bool same_key = KVO_TRY(new_place.integer(1)) != 0;
        const std::int64_t kinds = KVO_TRY(new_place.integer(2));
        const auto bits = static_cast<std::uint8_t>(kinds);
        by_time.push_back({rid, same_time ? std::optional<std::uint8_t>(bits) : std::nullopt});
        by_key.push_back({rid, same_key ? std::optional<std::uint8_t>(bits) : std::nullopt});
        if (same_time) stay_time.push_back(rid);
        if (same_key) stay_key.push_back(rid);
        // The saved order is put right at the next opening for the rows it
        // holds out of date: moved, or with other type bits.
        if (same_time && kinds == old_kinds) continue;
        KVO_TRY_VOID(run_for(saved_changed, rid));
    }
    if (texts.size() > 2) {  // the texts of the rows there now
        add_texts.reset();
        KVO_TRY_VOID(add_texts.bind(1, texts));
        KVO_TRY_VOID(add_texts.run());
    }
    // Rows that neither stay nor are gone are placed again, with the new ones.
    if (cache.names_ready) {
        update_rows(by_name(cache), by_key);
        const RidSet stays(stay_key);
        KVO_TRY_VOID(place_rows(conn, by_name(cache), "kvo_changed", false, &stays));
    }
    update_rows(by_created(cache), by_time);
    const RidSet stays(stay_time);
    KVO_TRY_VOID(place_rows(conn, by_created(cache), "kvo_changed", false, &stays));
    KVO_TRY_VOID(exec(conn, "DELETE FROM kvo_changed"));
    const std::int64_t generation = new_generation();
    KVO_TRY_VOID(set_state(conn, "generation", generation));
    cache.generation = generation;
    return {};
}

// apply_changes under a savepoint: on failure the derived rows and the record
// of changes are put back and the memory order is dropped (reloaded later).
Result<void> apply_changes_guarded(Connection& conn, ListingCache& cache) {
    KVO_TRY_VOID(exec(conn, "SAVEPOINT kvo_catch_up"));
    auto done = apply_changes(conn, cache);
    if (!done) {
        sqlite3_exec(conn.handle(), "ROLLBACK TO kvo_catch_up; RELEASE kvo_catch_up", nullptr,
                     nullptr, nullptr);
        cache.ready = false;
        return done;
    }
    return exec(conn, "RELEASE kvo_catch_up");
}

Result<bool> additions_present(Connection& conn) {
    auto check = KVO_TRY(Statement::prepare(
        conn, "SELECT COUNT(*) FROM sqlite_schema WHERE name = ?1"));
    for (const char* name : kObjectNames) {
        check.reset();
        KVO_TRY_VOID(check.bind(1, name));
        if (!KVO_TRY(check.step()) || KVO_TRY(check.integer(0)) == 0) return false;
    }
    auto format = KVO_TRY(state_value(conn, "format"));
    return format && *format == kFormat;
}

Result<void> drop_additions(Connection& conn) {
    // Triggers first, so that nothing writes into a table being removed.
    for (auto it = std::rbegin(kObjectNames); it != std::rend(kObjectNames); ++it) {
        std::string name(*it);
        auto kind =
            KVO_TRY(Statement::prepare(conn, "SELECT type FROM sqlite_schema WHERE name = ?1"));
        KVO_TRY_VOID(kind.bind(1, name));
        if (!KVO_TRY(kind.step())) continue;
        const std::string type = KVO_TRY(kind.text(0));
        // A statement still reading the schema would make SQLite refuse the
        // DROP ("database table is locked").
        kind.reset();
        std::string sql = "DROP " + std::string(type == "trigger" ? "TRIGGER" :
                                                type == "index" ? "INDEX" : "TABLE") +
                          " IF EXISTS " + name;
        KVO_TRY_VOID(exec(conn, sql.c_str()));
    }
    return {};
}

// Collects the rowids of matching assets for a search term.
Result<std::vector<std::int64_t>> matching_rids(Connection& conn, const std::string& term) {
    const std::string pattern = "%" + term + "%";
    // Split the term into its literal runs (between "%" and "_") and keep those of
    // at least three characters: every match holds each of them in one column.
    std::vector<std::string> runs;
    bool wildcard = false;
    {
        std::string run;
        std::size_t chars = 0;
        auto flush = [&] {
            if (chars >= 3) runs.push_back(run);
            run.clear();
            chars = 0;
        };
        for (char c : term) {
            if (c == '%' || c == '_') {
                wildcard = true;
                flush();
                continue;
            }
            run.push_back(c);
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        }
        flush();
    }
    std::vector<std::int64_t> rids;
    std::optional<Statement> query;
    if (runs.empty()) {
        query = KVO_TRY(Statement::prepare(
            conn, "SELECT rid FROM kvo_entry WHERE fname LIKE ?1 OR ftags LIKE ?1"));
        KVO_TRY_VOID(query->bind(1, pattern));
    } else {
        std::string match;
        for (const auto& run : runs) {
            if (!match.empty()) match += " AND ";
            match += '"';
            for (char c : run) {
                if (c == '"') match += '"';
                match += c;
            }
            match += '"';
        }
        if (!wildcard) {
            // One literal run: the trigram phrase match is exactly the substring test.
            query = KVO_TRY(
                Statement::prepare(conn, "SELECT rowid FROM kvo_text WHERE kvo_text MATCH ?1"));
            KVO_TRY_VOID(query->bind(1, match));
        } else {
            query = KVO_TRY(Statement::prepare(
                conn,
                "SELECT e.rid FROM kvo_text t JOIN kvo_entry e ON e.rid = t.rowid WHERE kvo_text "
                "MATCH ?1 AND (e.fname LIKE ?2 OR e.ftags LIKE ?2)"));
            KVO_TRY_VOID(query->bind(1, match));
            KVO_TRY_VOID(query->bind(2, pattern));
        }
    }
    while (KVO_TRY(query->step())) rids.push_back(sqlite3_column_int64(query->handle(), 0));
    return rids;
}


}  // namespace

Result<void> register_listing_functions(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "kvo_kinds", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   kinds_sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(db));
    return {};
}

unsigned kind_bit(std::string_view type_name) {
    for (unsigned i = 0; i < std::size(kTypeNames); ++i)
        if (type_name == kTypeNames[i]) return 1u << i;
    return 0;
}

Result<bool> ensure_additions(Connection& conn) {
    cache_of(conn).ready = false;
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    if (KVO_TRY(additions_present(conn))) {
        KVO_TRY_VOID(tx.commit());
        return true;
    }
    if (auto dropped = drop_additions(conn); !dropped) {
        // A read-only file: the stored format's statements serve it alone.
        if ((dropped.error().code & 0xff) == SQLITE_READONLY) return false;
        return std::unexpected(dropped.error());
    }
    if (auto made = exec(conn, kObjects); !made) {
        if ((made.error().code & 0xff) == SQLITE_READONLY) return false;
        return std::unexpected(made.error());
    }
    // A large in-memory term table and no automatic merging: the build of a
    // million rows then writes a few large segments instead of merging small
    // ones over and over (measured: less than half the time).
    KVO_TRY_VOID(exec(conn,
                      "INSERT INTO kvo_text (kvo_text, rank) VALUES ('hashsize', 67108864);"
                      "INSERT INTO kvo_text (kvo_text, rank) VALUES ('automerge', 0);"));
    KVO_TRY_VOID(set_state(conn, "format", kFormat));
    KVO_TRY_VOID(set_state(conn, "build_after", std::numeric_limits<std::int64_t>::min()));
    KVO_TRY_VOID(set_state(conn, "generation", new_generation()));
    KVO_TRY_VOID(tx.commit());
    return true;
}

Result<bool> backfill_may_be_limited(Connection& conn) {
    auto checked = KVO_TRY(state_value(conn, "backfill_checked"));
    return checked.has_value();
}

Result<void> mark_backfill_checked(Connection& conn) {
    // Written only when something changes, so that an up-to-date library on a
    // read-only file still opens.
    // On a read-only file the marks stay; the next writable opening checks again.
    auto readonly = [](const Error& e) { return (e.code & 0xff) == SQLITE_READONLY; };
    if (KVO_TRY(single_int(conn, "SELECT EXISTS (SELECT 1 FROM kvo_unchecked)"))) {
        auto cleared = exec(conn, "DELETE FROM kvo_unchecked");
        if (!cleared) return readonly(cleared.error()) ? Result<void>{} : cleared;
    }
    if (!KVO_TRY(state_value(conn, "backfill_checked"))) {
        auto set = set_state(conn, "backfill_checked", 1);
        if (!set) return readonly(set.error()) ? Result<void>{} : set;
    }
    return {};
}

namespace {

// While a build runs, memory it frees stays with the process. Each step fills
// FTS5's in-memory term table (tens of MiB) and frees it at the commit; glibc
// by default hands such memory back to the system at once, and the next step
// then faults every page in again (at a million rows 50,000 faults, about
// 1.5 s of CPU time). Afterwards the allocator is left at the levels its own
// adaptive tuning reaches after freeing a large block (blocks under 32 MiB
// from the heap, 64 MiB of free heap kept), and what the build left is handed
// back.
class KeepFreedMemory {
  public:
    KeepFreedMemory() {
#ifdef __GLIBC__
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    }
    ~KeepFreedMemory() {
#ifdef __GLIBC__
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        malloc_trim(0);
#endif
    }
    KeepFreedMemory(const KeepFreedMemory&) = delete;
    KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;
};

}  // namespace

Result<void> finish_additions(Connection& conn) {
    ListingCache& cache = cache_of(conn);
    cache.ready = false;
    std::optional<KeepFreedMemory> keep_memory;  // only while build steps run
    const std::string insert_entry =
        std::string(kInsertEntry) + "WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
    std::int64_t step = 0;
    for (;;) {
        auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
        auto after = KVO_TRY(state_value(conn, "build_after"));
        if (!after) {
            KVO_TRY_VOID(tx.commit());
            break;
        }
        if (step == 0) {
            keep_memory.emplace();
            // The span of rowids bounds the count (a counting pass read the
            // whole index at a million rows).
            const std::int64_t rows = KVO_TRY(
                single_int(conn, "SELECT COALESCE((SELECT MAX(rowid) FROM assets) - (SELECT MIN(rowid) "
                                 "FROM assets) + 1, 0)"));
            step = std::clamp<std::int64_t>(rows / 10 + 1, 1000, kMaxBuildStep);
        }
        // The next `step` rows after the last one built; the last rowid
        // inserted ends this step's range.
        auto add = KVO_TRY(Statement::prepare(conn, insert_entry));
        KVO_TRY_VOID(add.bind(1, *after));
        KVO_TRY_VOID(add.bind(2, step));
        KVO_TRY_VOID(add.run());
        if (sqlite3_changes(conn.handle()) == 0) {
            // Built: from here on the index takes single rows, and FTS5's own
            // default merging keeps its segments few.
            KVO_TRY_VOID(exec(conn,
                              "INSERT INTO kvo_text (kvo_text, rank) VALUES ('automerge', 4);"
                              "DELETE FROM kvo_state WHERE key = 'build_after'"));
            KVO_TRY_VOID(tx.commit());
            break;
        }
        const std::int64_t last = sqlite3_last_insert_rowid(conn.handle());
        {
            // The step's tag rows, in key order (they go into their index in
            // one pass).
            std::vector<std::tuple<std::string, std::int64_t, std::string>> rows;
            auto read = KVO_TRY(Statement::prepare(
                conn, "SELECT rowid, tags FROM assets WHERE rowid > ?1 AND rowid <= ?2"));
            KVO_TRY_VOID(read.bind(1, *after));
            KVO_TRY_VOID(read.bind(2, last));
            while (KVO_TRY(read.step())) {
                const unsigned char* text = sqlite3_column_text(read.handle(), 1);
                if (text == nullptr) continue;
                const std::int64_t rid = sqlite3_column_int64(read.handle(), 0);
                for (auto& [fold, spelling] : asset_tags(std::string_view(
                         reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(read.handle(), 1)))))
                    rows.emplace_back(std::move(fold), rid, std::move(spelling));
            }
            std::sort(rows.begin(), rows.end());
            auto tags = KVO_TRY(TagWriter::prepare(conn));
            for (auto& [fold, rid, spelling] : rows) KVO_TRY_VOID(tags.add_row(fold, rid, spelling));
            KVO_TRY_VOID(tags.flush(conn));
        }
        auto text = KVO_TRY(Statement::prepare(
            conn, "INSERT INTO kvo_text (rowid, fname, ftags) SELECT rid, fname, ftags FROM "
                  "kvo_entry WHERE rid > ?1 AND rid <= ?2"));
        KVO_TRY_VOID(text.bind(1, *after));
        KVO_TRY_VOID(text.bind(2, last));
        KVO_TRY_VOID(text.run());
        // Writes recorded for the rows this step read need no catch-up: the
        // step derived those rows as they stand (at a first opening, the
        // categories the back-fill just wrote).
        auto covered = KVO_TRY(
            Statement::prepare(conn, "DELETE FROM kvo_changed WHERE rid > ?1 AND rid <= ?2"));
        KVO_TRY_VOID(covered.bind(1, *after));
        KVO_TRY_VOID(covered.bind(2, last));
        KVO_TRY_VOID(covered.run());
        KVO_TRY_VOID(exec(conn, "DELETE FROM kvo_order; DELETE FROM kvo_order_changed"));
        KVO_TRY_VOID(set_state(conn, "build_after", last));
        KVO_TRY_VOID(set_state(conn, "generation", new_generation()));
        KVO_TRY_VOID(tx.commit());
    }
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Immediate));
    const bool loaded = KVO_TRY(load_order(conn, cache));
    KVO_TRY_VOID(apply_changes_guarded(conn, cache));
    // Saved again when it did not serve, when the catch-up dropped it (a large
    // set of changes) or when many rows changed since it was saved.
    const std::string stale = "SELECT NOT EXISTS (SELECT 1 FROM kvo_order) OR (SELECT COUNT(*) "
                              "FROM kvo_order_changed) > " +
                              std::to_string(kResaveAfter);
    if (!loaded || KVO_TRY(single_int(conn, stale.c_str()))) {
        // On a read-only file the order is read from the index at each opening.
        auto saved = save_order(conn, cache);
        if (!saved && (saved.error().code & 0xff) != SQLITE_READONLY) return saved;
    }
    return tx.commit();
}

void catch_up_in_transaction(Connection& conn) {
    auto& ptr = conn.listing_cache();
    if (!ptr || !ptr->ready) return;
    (void)apply_changes_guarded(conn, *ptr);
}

namespace {

// Readies the additions for a reading: false when they cannot serve (not
// built, removed by another program, a catch-up that failed).
bool bring_up_to_date(Connection& conn, ListingCache& cache) {
    // Another program changed the schema (it may have rebuilt the assets table,
    // taking the triggers with it): go on only if every addition is still there.
    {
        auto version = single_int(conn, "PRAGMA schema_version");
        if (!version) return false;
        if (*version != cache.schema_version) {
            auto present = additions_present(conn);
            if (!present || !*present) {
                cache.ready = false;
                return false;
            }
            cache.schema_version = *version;
        }
    }

    // Writes recorded since the derived rows were brought up to date (by
    // another program, or by another KVO): catch up first, as a writer.
    auto tx = Transaction::begin(conn, TxMode::Deferred);
    if (!tx) return false;
    auto pending = single_int(conn, "SELECT EXISTS (SELECT 1 FROM kvo_changed)");
    if (!pending) return false;
    (void)tx->commit();
    if (*pending) {
        auto writer = Transaction::begin(conn, TxMode::Immediate);
        if (!writer) return false;
        if (!apply_changes_guarded(conn, cache) || !writer->commit()) return false;
    }
    return true;
}

// Inside the reading's transaction: whether the derived rows are current and
// the memory orders mirror them (reread when another connection changed them).
bool mirrors_entries(Connection& conn, ListingCache& cache) {
    auto generation = state_value(conn, "generation");
    auto pending = single_int(conn, "SELECT EXISTS (SELECT 1 FROM kvo_changed)");
    if (!generation || !*generation || !pending || *pending) return false;
    if (**generation != cache.generation) {
        if (!load_order(conn, cache)) {
            cache.ready = false;
            return false;
        }
    }
    return true;
}

// Picks one page out of an order held in memory (ascending key, then rowid).
// `descending`: the order read from its end (key and rowid descending).
// Otherwise ascending by key with equal keys from the higher rowid: each run
// of equal keys is read backwards, its ends found by comparing keys in
// kvo_entry (`key_below`: whether the key of ?1 is below that of ?2). `pass`
// says whether a position passes the filters (nullptr: all pass). `seen`
// comes back as the number of passing rows when `count_all` (or the page
// needed them all).
struct PageWalk {
    std::vector<std::int64_t> wanted;
    std::int64_t seen = 0;
};

template <typename Pass>
Result<PageWalk> walk_page(const std::vector<std::int64_t>& rids, bool descending,
                           Statement& key_below, const Pass* pass, std::int64_t offset,
                           std::int64_t page_size, bool count_all) {
    PageWalk out;
    const auto n = static_cast<std::int64_t>(rids.size());
    auto passes = [&](std::int64_t i) { return pass == nullptr || (*pass)(static_cast<std::size_t>(i)); };
    auto take = [&](std::int64_t i) {
        if (!passes(i)) return;
        if (out.seen >= offset && static_cast<std::int64_t>(out.wanted.size()) < page_size)
            out.wanted.push_back(rids[static_cast<std::size_t>(i)]);
        ++out.seen;
    };
    auto full = [&] { return static_cast<std::int64_t>(out.wanted.size()) == page_size; };
    if (descending) {
        if (pass == nullptr) {
            for (std::int64_t pos = offset; pos < n && pos - offset < page_size; ++pos)
                out.wanted.push_back(rids[static_cast<std::size_t>(n - 1 - pos)]);
            out.seen = n;
            return out;
        }
        for (std::int64_t i = n - 1; i >= 0; --i) {
            take(i);
            if (!count_all && full()) break;
        }
        return out;
    }

    auto below = [&](std::int64_t a, std::int64_t b) {
        return entry_before(key_below, rids[static_cast<std::size_t>(a)],
                            rids[static_cast<std::size_t>(b)]);
    };
    // The position of the first row of the page as the order holds it, and
    // the passing rows before it.
    std::int64_t q = 0, before = 0;
    if (pass == nullptr) {
        q = std::min(offset, n);
        before = q;
    } else {
        for (; q < n; ++q)
            if (passes(q)) {
                if (before == offset) break;
                ++before;
            }
    }
    if (q < n) {
        // Back to the start of q's run of equal keys.
        std::int64_t lo = 0, hi = q;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (KVO_TRY(below(mid, q)))
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::int64_t i = lo; i < q; ++i)
            if (passes(i)) --before;
        out.seen = before;
        std::int64_t start = lo;
        while (start < n && !full()) {
            // Runs without a passing row are passed over: on to the run of
            // the next passing row (its start found by bisection).
            std::int64_t next = start;
            while (next < n && !passes(next)) ++next;
            if (next == n) {
                start = n;
                break;
            }
            std::int64_t from = start, to = next;
            while (from < to) {
                const std::int64_t mid = from + (to - from) / 2;
                if (KVO_TRY(below(mid, next)))
                    from = mid + 1;
                else
                    to = mid;
            }
            start = from;
            // The run's end: gallop, then bisect.
            std::int64_t known = start, step = 1;
            while (known + step < n && !KVO_TRY(below(start, known + step))) {
                known += step;
                step *= 2;
            }
            std::int64_t a = known + 1, b = std::min(known + step, n);
            while (a < b) {
                const std::int64_t mid = a + (b - a) / 2;
                if (KVO_TRY(below(start, mid)))
                    b = mid;
                else
                    a = mid + 1;
            }
            for (std::int64_t i = a - 1; i >= start; --i) take(i);
            start = a;
        }
        q = start;
    } else {
        out.seen = before;
    }
    if (pass == nullptr) {
        out.seen = n;
    } else if (count_all) {
        for (std::int64_t i = q; i < n; ++i)
            if (passes(i)) ++out.seen;
    }
    return out;
}

}  // namespace

Result<std::optional<AssetsPage>> list_through_additions(
    Connection& conn, std::int64_t page, std::int64_t page_size, std::int64_t offset,
    const std::optional<std::string>& term, unsigned kinds, SortOrder order,
    const std::optional<std::string>& tag) {
    auto& ptr = conn.listing_cache();
    if (!ptr || !ptr->ready) return std::optional<AssetsPage>{};
    ListingCache& cache = *ptr;
    if (!bring_up_to_date(conn, cache)) return std::optional<AssetsPage>{};

    // Count and page read one snapshot, so total and items agree.
    auto tx_or = Transaction::begin(conn, TxMode::Deferred);
    if (!tx_or) return std::optional<AssetsPage>{};
    if (!mirrors_entries(conn, cache)) return std::optional<AssetsPage>{};

    const bool names = order == SortOrder::name_asc || order == SortOrder::name_desc;
    if (names && !cache.names_ready) {
        if (!scan_names(conn, cache)) return std::optional<AssetsPage>{};
    }
    settle(names ? by_name(cache) : by_created(cache));
    const std::vector<std::int64_t>& rids = names ? cache.name_rids : cache.rids;
    const std::vector<std::uint8_t>& kind_bits = names ? cache.name_kinds : cache.kinds;

    std::optional<RidSet> matches;
    std::int64_t match_count = 0;
    if (term) {
        auto found = matching_rids(conn, *term);
        if (!found) return std::optional<AssetsPage>{};
        match_count = static_cast<std::int64_t>(found->size());
        matches.emplace(*found);
    }
    std::optional<RidSet> tagged;
    std::optional<Statement> has_tag;  // looked up row by row instead of `tagged`
    bool from_start = false;           // with has_tag: the page found from the order's start
    bool lookup_failed = false;
    std::int64_t tagged_count = 0;
    if (tag) {
        auto count = KVO_TRY(
            Statement::prepare(conn, "SELECT COALESCE(SUM(n), 0) FROM kvo_tag_name WHERE fold = ?1"));
        KVO_TRY_VOID(count.bind(1, *tag));
        if (!KVO_TRY(count.step())) return std::optional<AssetsPage>{};
        tagged_count = KVO_TRY(count.integer(0));
        // A tag alone, of many assets, on an early page: the rows walked to
        // fill the page are few, and looking each one up costs less than
        // reading every asset of the tag (a quarter of a million for the
        // most used tag of a large library).
        constexpr std::int64_t kMostLookups = 20000;
        const double per_hit = static_cast<double>(rids.size()) /
                               static_cast<double>(std::max<std::int64_t>(tagged_count, 1));
        // In doubles: the offset of a page far past the end is near the
        // largest integer.
        const double walked =
            (static_cast<double>(offset) + static_cast<double>(page_size)) * per_hit;
        // A late page of a descending order is an early one read from the
        // other end of the order.
        const bool descending_order = order == SortOrder::newest || order == SortOrder::name_desc;
        from_start = descending_order && offset < tagged_count &&
                     static_cast<double>(tagged_count - offset) * per_hit <= kMostLookups;
        if (!term && kinds == 0 && tagged_count > 0 && (walked <= kMostLookups || from_start)) {
            has_tag = KVO_TRY(Statement::prepare(conn, "SELECT 1 FROM kvo_tag WHERE fold = ?1 AND rid = ?2"));
        } else {
            std::vector<std::int64_t> found;
            auto with = KVO_TRY(Statement::prepare(conn, "SELECT rid FROM kvo_tag WHERE fold = ?1"));
            KVO_TRY_VOID(with.bind(1, *tag));
            while (KVO_TRY(with.step())) found.push_back(sqlite3_column_int64(with.handle(), 0));
            tagged_count = static_cast<std::int64_t>(found.size());
            tagged.emplace(found);
        }
    }

    auto pass = [&](std::size_t at) {
        if (kinds != 0 && (kind_bits[at] & kinds) == 0) return false;
        if (matches && !matches->contains(rids[at])) return false;
        if (tagged && !tagged->contains(rids[at])) return false;
        if (has_tag) {
            has_tag->reset();  // which also clears the bindings
            auto found = has_tag->bind(1, *tag) && has_tag->bind(2, rids[at]) ? has_tag->step()
                                                                                 : Result<bool>(false);
            if (!found) lookup_failed = true;
            return found && *found;
        }
        return true;
    };
    const int filters = (kinds != 0) + (term.has_value()) + (tag.has_value());
    // A search or a tag alone knows its total already; otherwise the walk counts.
    const bool count_all = filters > 1 || kinds != 0;
    const std::string key = names ? "skey" : "created_at";
    auto key_below = KVO_TRY(Statement::prepare(
        conn, "SELECT a." + key + " < b." + key + " FROM kvo_entry a, kvo_entry b WHERE a.rid = ?1 AND b.rid = ?2"));
    const bool descending = order == SortOrder::newest || order == SortOrder::name_desc;
    Result<PageWalk> walked = PageWalk{};
    if (has_tag && from_start) {
        // The rows of the tag from the start of the order up to the page's
        // first; the page is the last of them, read backwards.
        const std::int64_t upto = tagged_count - offset;
        std::vector<std::int64_t> head;
        for (std::size_t i = 0; i < rids.size() && std::ssize(head) < upto && !lookup_failed; ++i)
            if (pass(i)) head.push_back(rids[i]);
        if (std::ssize(head) != upto) lookup_failed = true;  // the count is out of step
        for (std::int64_t j = std::ssize(head) - 1; j >= std::max<std::int64_t>(0, upto - page_size); --j)
            walked->wanted.push_back(head[static_cast<std::size_t>(j)]);
    } else {
        walked = filters == 0
                     ? walk_page<decltype(pass)>(rids, descending, key_below, nullptr, offset,
                                                 page_size, false)
                     : walk_page(rids, descending, key_below, &pass, offset, page_size, count_all);
    }
    if (!walked || lookup_failed) {
        cache.ready = false;
        return std::optional<AssetsPage>{};
    }

    AssetsPage result;
    result.page = page;
    result.page_size = page_size;
    result.total = filters == 0 ? static_cast<std::int64_t>(rids.size())
                   : count_all  ? walked->seen
                   : term       ? match_count
                                : tagged_count;
    result.total_pages =
        result.total == 0 ? 0 : result.total / page_size + (result.total % page_size != 0);

    std::string sql(kAssetColumns);
    sql += "WHERE rowid = ?1";
    auto read = KVO_TRY(Statement::prepare(conn, sql));
    for (std::int64_t rid : walked->wanted) {
        read.reset();
        KVO_TRY_VOID(read.bind(1, rid));
        if (!KVO_TRY(read.step())) {
            cache.ready = false;  // out of step: let the stored format's statements answer
            return std::optional<AssetsPage>{};
        }
        result.items.push_back(KVO_TRY(row_to_asset(read)));
    }
    KVO_TRY_VOID(tx_or->commit());
    return std::optional<AssetsPage>{std::move(result)};
}

Result<std::optional<std::vector<TagSpelling>>> tag_spellings_through_additions(Connection& conn) {
    using Out = std::optional<std::vector<TagSpelling>>;
    auto& ptr = conn.listing_cache();
    if (!ptr || !ptr->ready) return Out{};
    ListingCache& cache = *ptr;
    if (!bring_up_to_date(conn, cache)) return Out{};
    auto tx = Transaction::begin(conn, TxMode::Deferred);
    if (!tx) return Out{};
    if (!mirrors_entries(conn, cache)) return Out{};
    std::vector<TagSpelling> out;
    auto read = KVO_TRY(Statement::prepare(conn, "SELECT fold, spelling, n FROM kvo_tag_name ORDER BY fold"));
    while (KVO_TRY(read.step()))
        out.push_back({KVO_TRY(read.text(0)), KVO_TRY(read.text(1)), KVO_TRY(read.integer(2))});
    KVO_TRY_VOID(tx->commit());
    return Out{std::move(out)};
}

}  // namespace kvo::db
