#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvo/catalog/connection.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

namespace fs = std::filesystem;

TEST(Connection, SettingsOfEveryCatalogueConnection) {
    test::TempDir dir;
    // URI names are understood: the query part is not part of the file name.
    auto conn = Connection::open("file:" + (dir.path() / "c.sqlite").string() + "?cache=private");
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_TRUE(fs::exists(dir.path() / "c.sqlite"));
    EXPECT_EQ(test::query_int(*conn, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(sqlite3_db_readonly(conn->handle(), "main"), 0);
    // Extended result codes: a primary-key clash reports its own code.
    test::exec_sql(*conn, "CREATE TABLE t (id TEXT PRIMARY KEY); INSERT INTO t VALUES ('a')");
    EXPECT_NE(sqlite3_exec(conn->handle(), "INSERT INTO t VALUES ('a')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_errcode(conn->handle()), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST(Connection, PathWithNulIsRefusedBeforeSqliteSeesIt) {
    test::TempDir dir;
    const std::string path = (dir.path() / "db").string() + std::string("\0.sqlite", 8);
    auto conn = Connection::open(path);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "the path contains a NUL character");
    EXPECT_FALSE(fs::exists(dir.path() / "db"));  // the truncated name was not created
}

TEST(Connection, FolderCannotBeOpened) {
    test::TempDir dir;
    auto conn = Connection::open(dir.str());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(conn.error().message, "unable to open database file");
}

}  // namespace
}  // namespace kvo::db
