/*
 * Checks the asset-level catalogue calls, each test on its own in-memory database. insert_asset
 * stores one asset row plus a file row and an image row per path, numbered from 0, with the first
 * of each list as the main path and the cover. update_asset changes only the name, tags and
 * categories, and delete_asset removes every row and returns the paths it held. Several tests add
 * SQLite triggers that RAISE(ABORT) to fail one statement in the middle of a call, then check that
 * no partial rows remain and that the error message and extended code reach the caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

using test::exec_sql;
using test::query_int;
using test::query_texts;
using Paths = std::vector<std::string>;

class Assets : public ::testing::Test {
  protected:
    Connection conn = test::open_or_die(":memory:");
    void SetUp() override { ASSERT_TRUE(init_db(conn)); }

    // Counts the rows of a part table for one asset; the id is spliced into the SQL as a quoted
    // literal.
    std::int64_t rows(const std::string& table, const std::string& asset_id) {
        return query_int(conn,
                         "SELECT COUNT(*) FROM " + table + " WHERE asset_id = '" + asset_id + "'");
    }
};

TEST_F(Assets, InsertStoresRowsAtTheirPositions) {
    // created_at must fall between this moment and the time right after the insert, compared as
    // whole Unix seconds.
    auto before = std::chrono::system_clock::now();
    auto row =
        insert_asset(conn, "id1", "Robot", "metal scifi", {"assets/id1/a.fbx", "assets/id1/b.png"},
                     {"covers/c1.jpg"}, {"3d", "image"});
    ASSERT_TRUE(row) << row.error().message;
    auto secs = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_EQ(row->asset_rel_path, "assets/id1/a.fbx");
    EXPECT_EQ(row->cover_rel_path, "covers/c1.jpg");
    EXPECT_EQ(row->file_count, 2);
    EXPECT_EQ(row->categories, (Paths{"3d", "image"}));
    // Ten characters is the width of present-day Unix-second values written in decimal.
    EXPECT_EQ(row->created_at.size(), 10u);
    EXPECT_GE(std::stoll(row->created_at), secs(before));
    EXPECT_LE(std::stoll(row->created_at), secs(std::chrono::system_clock::now()));

    // Files keep their input order at positions 0 and 1; || joins text in SQLite.
    EXPECT_EQ(query_texts(conn,
                          "SELECT rel_path || '@' || position FROM asset_files "
                          "WHERE asset_id = 'id1' ORDER BY position"),
              (Paths{"assets/id1/a.fbx@0", "assets/id1/b.png@1"}));
    EXPECT_EQ(query_texts(conn,
                          "SELECT rel_path || '@' || position FROM asset_images "
                          "WHERE asset_id = 'id1'"),
              (Paths{"covers/c1.jpg@0"}));
    // Categories are stored as one comma-joined text, "3d,image".
    EXPECT_EQ(query_texts(conn, "SELECT categories FROM assets"), (Paths{"3d,image"}));
    // Every file and image row gets UUID text as its id, not anything taken from its path.
    for (const auto& id : query_texts(conn,
                                      "SELECT id FROM asset_files UNION ALL "
                                      "SELECT id FROM asset_images"))
        EXPECT_TRUE(is_uuid_text(id)) << id;

    // The stored row reads back as what insert returned.
    auto page = list_assets(conn, 1, 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].created_at, row->created_at);
    EXPECT_EQ(page->items[0].file_count, 2);
}

// Empty path lists give empty main and cover paths and no part rows.
TEST_F(Assets, InsertWithoutFilesOrCovers) {
    auto row = insert_asset(conn, "id2", "", "", {}, {}, {});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->asset_rel_path, "");
    EXPECT_EQ(row->cover_rel_path, "");
    EXPECT_EQ(row->file_count, 0);
    EXPECT_EQ(rows("asset_files", "id2"), 0);
    EXPECT_EQ(rows("asset_images", "id2"), 0);
}

// The returned row echoes the input categories, "" included, while the listing drops the empty
// one; the repeated path is stored twice.
TEST_F(Assets, InsertKeepsInputCategoriesButListingDropsEmptyOnes) {
    auto row = insert_asset(conn, "id3", "n", "t", {"a/x", "a/x"}, {}, {"image", ""});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->categories, (Paths{"image", ""}));
    EXPECT_EQ(rows("asset_files", "id3"), 2);  // a repeated path gets its own row
    auto page = list_assets(conn, 1, 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.at(0).categories, (Paths{"image"}));
}

// The clash reports the extended primary-key code, and the first asset keeps its single file,
// single image and its name.
TEST_F(Assets, DuplicateIdFailsAndWritesNothing) {
    ASSERT_TRUE(insert_asset(conn, "dup", "first", "", {"a/1"}, {"c/1"}, {}));
    auto again = insert_asset(conn, "dup", "second", "", {"a/2", "a/3"}, {"c/2"}, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(rows("asset_files", "dup"), 1);
    EXPECT_EQ(rows("asset_images", "dup"), 1);
    EXPECT_EQ(query_texts(conn, "SELECT name FROM assets"), (Paths{"first"}));
}

// A statement failing half-way leaves nothing of the asset behind.
TEST_F(Assets, InsertIsAllOrNothing) {
    // The trigger makes every image insert abort, so the call fails at its cover row; zero asset
    // and file rows show that all of it was rolled back.
    exec_sql(conn,
             "CREATE TRIGGER refuse_images BEFORE INSERT ON asset_images "
             "BEGIN SELECT RAISE(ABORT, 'images refused'); END");
    auto row = insert_asset(conn, "half", "n", "t", {"a/1", "a/2"}, {"c/1"}, {"3d"});
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().message, "images refused");
    // RAISE(ABORT) inside a trigger reports SQLITE_CONSTRAINT_TRIGGER as its extended code.
    EXPECT_EQ(row.error().code, SQLITE_CONSTRAINT_TRIGGER);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_files"), 0);
    // The connection is usable afterwards: no transaction left open.
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
    ASSERT_TRUE(insert_asset(conn, "whole", "n", "t", {"a/1"}, {}, {}));
}

TEST_F(Assets, UpdateChangesNameTagsCategoriesOnly) {
    auto row = insert_asset(conn, "u", "old", "oldtags", {"a/main.fbx"}, {"c/1"}, {"3d"});
    ASSERT_TRUE(row);
    // An empty category list is stored as empty text, seen as the empty field in
    // "new|newtags||..."; the paths and created_at stay the same.
    auto changed = update_asset(conn, "u", "new", "newtags", {});
    ASSERT_TRUE(changed);
    // The result counts the changed rows: 1 here and 0 for an unknown id.
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(query_texts(conn,
                          "SELECT name || '|' || tags || '|' || categories || '|' || "
                          "asset_rel_path || '|' || cover_rel_path || '|' || created_at "
                          "FROM assets"),
              (Paths{"new|newtags||a/main.fbx|c/1|" + row->created_at}));
    auto page = list_assets(conn, 1, 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->items.at(0).categories.empty());

    auto missing = update_asset(conn, "nope", "x", "y", {"image"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 0);
}

// The file added after the insert counts too (three files), and the second asset is left
// untouched.
TEST_F(Assets, DeleteReturnsEveryPathAndRemovesAllRows) {
    ASSERT_TRUE(insert_asset(conn, "d", "n", "t", {"a/1", "a/2"}, {"c/1", "c/2"}, {"image"}));
    ASSERT_TRUE(insert_asset(conn, "keep", "k", "", {"k/1"}, {"kc/1"}, {}));
    ASSERT_TRUE(add_asset_file(conn, "d", "a/3"));
    auto deleted = delete_asset(conn, "d");
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(deleted->has_value());
    EXPECT_EQ((*deleted)->row.id, "d");
    EXPECT_EQ((*deleted)->row.file_count, 3);
    EXPECT_EQ((*deleted)->row.categories, (Paths{"image"}));
    EXPECT_EQ((*deleted)->asset_rel_paths, (Paths{"a/1", "a/2", "a/3"}));
    EXPECT_EQ((*deleted)->cover_rel_paths, (Paths{"c/1", "c/2"}));
    EXPECT_EQ(rows("asset_files", "d") + rows("asset_images", "d"), 0);
    EXPECT_EQ(query_texts(conn, "SELECT id FROM assets"), (Paths{"keep"}));

    // Deleting again succeeds but yields no value: the outer result reports errors, the inner
    // optional reports a missing asset.
    auto again = delete_asset(conn, "d");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
}

TEST_F(Assets, DeleteIsAllOrNothing) {
    ASSERT_TRUE(insert_asset(conn, "d", "n", "t", {"a/1", "a/2"}, {"c/1"}, {}));
    // Refusing the final delete of the asset row has to undo the earlier deletes of its part rows.
    exec_sql(conn,
             "CREATE TRIGGER refuse BEFORE DELETE ON assets "
             "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
    auto deleted = delete_asset(conn, "d");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "delete refused");
    // The file and image rows deleted before the failing statement are back.
    EXPECT_EQ(rows("asset_files", "d"), 2);
    EXPECT_EQ(rows("asset_images", "d"), 1);
}

// CREATE TABLE AS copies columns without their constraints, which lets a NULL sit in the second
// column; delete_asset then treats that row as missing and leaves its file row in place.
TEST_F(Assets, UnreadableAssetCountsAsMissing) {
    exec_sql(conn,
             "CREATE TABLE t AS SELECT * FROM assets; DROP TABLE assets;"
             "ALTER TABLE t RENAME TO assets;"
             "INSERT INTO assets VALUES ('bad', NULL, '', '', '', '1', '');"
             "INSERT INTO asset_files VALUES ('f', 'bad', 'a/1', 0)");
    auto deleted = delete_asset(conn, "bad");
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(deleted->has_value());
    EXPECT_EQ(rows("asset_files", "bad"), 1);
}

}  // namespace
}  // namespace kvo::db
