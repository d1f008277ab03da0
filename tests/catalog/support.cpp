/*
 * Implements the catalogue test helpers on the raw sqlite3 C API. Each one runs SQL on the handle
 * that a db::Connection exposes, so tests inspect exactly what the catalogue code wrote. Most
 * failures are recorded as non-fatal gtest expectations, and the helper still returns a
 * placeholder value. open_or_die is the exception: it aborts.
 */
#include "support.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvo::test {
void exec_sql(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    // sqlite3_free accepts a null pointer, so this line is fine whether or not an error message
    // was set.
    sqlite3_free(err);
}

void exec_sql(db::Connection& conn, const std::string& sql) {
    exec_sql(conn.handle(), sql);
}

std::int64_t query_int(db::Connection& conn, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(conn.handle());
    // Stays -1 when preparing fails or the query yields no row.
    std::int64_t value = -1;
    if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

std::vector<std::string> query_texts(db::Connection& conn, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(conn.handle());
    std::vector<std::string> out;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* p = sqlite3_column_text(stmt, 0);
        // A NULL cell becomes "<NULL>" so that it can be told apart from an empty string.
        out.emplace_back(p ? reinterpret_cast<const char*>(p) : "<NULL>");
    }
    sqlite3_finalize(stmt);
    return out;
}

db::Connection open_or_die(const std::string& path) {
    auto conn = db::Connection::open(path);
    if (!conn) {
        ADD_FAILURE() << "open " << path << ": " << conn.error().message;
        // The process aborts here because there is no Connection to return and callers use the
        // result without checking it.
        std::abort();
    }
    return std::move(*conn);
}

void create_old_format(const std::string& path) {
    sqlite3* db = nullptr;
    // On failure ASSERT_EQ returns from this void function, so no statements run on a handle that
    // did not open.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec_sql(db,
             "CREATE TABLE assets (id TEXT PRIMARY KEY, name TEXT NOT NULL, tags TEXT NOT NULL, "
             "asset_rel_path TEXT NOT NULL, cover_rel_path TEXT NOT NULL, created_at TEXT NOT "
             "NULL);"
             "CREATE INDEX idx_assets_created_at ON assets(created_at DESC);");
    sqlite3_close(db);
}

}  // namespace kvo::test
