/*
 * Runs the listing as two statements prepared afresh on each call: a COUNT over assets filtered by
 * the caller's WHERE text, then one page of rows, newest first, each read into an AssetRow. Both
 * statements bind the same texts in the same order, so placeholders in `where` mean the same thing
 * in each.
 */
#include "reference_listing.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

}  // namespace

std::int64_t reference_list(sqlite3* db, std::int64_t page, std::int64_t page_size,
                            const std::string& where, const std::vector<std::string>& values,
                            kvo::db::AssetsPage& out) {
    // Resets the output, so a reused page holds only this call's rows and total.
    out = kvo::db::AssetsPage{};
    // Binds `values` to placeholders 1..n as text that SQLite copies, once for the count and once
    // for the page.
    auto bind_values = [&](sqlite3_stmt* s) {
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i + 1), values[i].data(),
                              static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    };
    sqlite3_stmt* count = nullptr;
    const std::string count_sql = "SELECT COUNT(*) FROM assets " + where;
    if (sqlite3_prepare_v2(db, count_sql.c_str(), -1, &count, nullptr) != SQLITE_OK)
        die(sqlite3_errmsg(db));
    bind_values(count);
    // COUNT(*) yields exactly one row, so anything else is treated as an error.
    if (sqlite3_step(count) != SQLITE_ROW) die(sqlite3_errmsg(db));
    out.total = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);

    const std::string sql =
        "SELECT id, name, tags, asset_rel_path, cover_rel_path, created_at, categories, "
        "(SELECT COUNT(*) FROM asset_files f WHERE f.asset_id = assets.id) as file_count "
        "FROM assets " +
        where + " ORDER BY created_at DESC LIMIT ? OFFSET ?";
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK)
        die(sqlite3_errmsg(db));
    bind_values(rows);
    // LIMIT and OFFSET come after the filter's placeholders: with two values they are ?3 and ?4.
    const int next = static_cast<int>(values.size()) + 1;
    sqlite3_bind_int64(rows, next, page_size);
    // Pages count from 1: page 3 of size 50 skips 100 rows, and page 1 skips none.
    sqlite3_bind_int64(rows, next + 1, page_size * (page - 1));
    auto text = [&](int col) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, col)),
                           static_cast<std::size_t>(sqlite3_column_bytes(rows, col)));
    };
    while (sqlite3_step(rows) == SQLITE_ROW) {
        kvo::db::AssetRow row;
        row.id = text(0);
        row.name = text(1);
        row.tags = text(2);
        row.asset_rel_path = text(3);
        row.cover_rel_path = text(4);
        row.created_at = text(5);
        std::string cats = text(6);
        std::size_t start = 0;
        // Splits on commas and drops empty pieces. "3d,video" gives two entries, "" gives none
        // (comma is 0, not past start), and "a,,b" gives two. The <= lets the last piece be taken
        // when find returns npos.
        while (start <= cats.size()) {
            std::size_t comma = std::min(cats.find(',', start), cats.size());
            if (comma > start) row.categories.push_back(cats.substr(start, comma - start));
            start = comma + 1;
        }
        row.file_count = sqlite3_column_int64(rows, 7);
        out.items.push_back(std::move(row));
    }
    sqlite3_finalize(rows);
    return out.total;
}
