/*
 * Tests the schema side of the catalogue: the fixed extension lists per file type, and what
 * init_db does on a new file, in memory, on a file in the older format and on a file that is not a
 * database. Older-format files come from test::create_old_format and are filled with raw SQL, then
 * opened and upgraded. The upgrade tests check the added categories column, the categories derived
 * from the main file's extension, and the asset_files and asset_images rows backfilled from the
 * main and cover paths. Several tests use sqlite3_get_autocommit to confirm that init_db leaves no
 * transaction open, even after a failing step.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

using test::exec_sql;
using test::query_int;
using test::query_texts;
using Texts = std::vector<std::string>;

TEST(FileTypeExtensions, FiveTypesComparedExactly) {
    // Compares the whole extension list in order, not just its members.
    auto check = [](const char* name, Texts want) {
        auto ext = file_type_extensions(name);
        ASSERT_TRUE(ext) << name;
        EXPECT_EQ(Texts(ext->begin(), ext->end()), want) << name;
    };
    check("3d", {"fbx", "obj", "glb", "gltf", "blend"});
    check("image", {"png", "jpg", "jpeg", "webp", "tga"});
    check("video", {"mp4", "mov", "avi", "webm"});
    check("audio", {"wav", "mp3", "ogg"});
    check("document", {"pdf", "doc", "docx"});
    // Names are matched exactly: case, plural, a leading blank, "all" and empty text all give no
    // list.
    for (const char* other : {"", "all", "Image", "3D", "images", " image"})
        EXPECT_FALSE(file_type_extensions(other)) << other;
}

// A file on disk is used because an in-memory database cannot switch to WAL.
TEST(InitDb, NewFileGetsTheFullSchemaInWalMode) {
    test::TempDir dir;
    auto conn = test::open_or_die((dir.path() / "new.sqlite").string());
    ASSERT_TRUE(init_db(conn));
    EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('assets')"),
              (Texts{"id", "name", "tags", "asset_rel_path", "cover_rel_path", "created_at",
                     "categories"}));
    EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('asset_files')"),
              (Texts{"id", "asset_id", "rel_path", "position"}));
    EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('asset_images')"),
              (Texts{"id", "asset_id", "rel_path", "position"}));
    EXPECT_EQ(
        query_texts(conn,
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                    "name LIKE 'idx_%' ORDER BY name"),
        (Texts{"idx_asset_files_asset_id", "idx_asset_images_asset_id", "idx_assets_created_at"}));
    EXPECT_EQ(query_texts(conn, "PRAGMA journal_mode"), (Texts{"wal"}));
    EXPECT_EQ(query_int(conn, "PRAGMA cache_size"), -98304);  // the searches' 96 MiB, not the opening's 64
    EXPECT_EQ(query_int(conn, "PRAGMA synchronous"), 2);  // FULL again after the opening's NORMAL
    // Nothing is left open for the next operation.
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
}

// Running init_db twice on the same connection must succeed both times, and the memory journal is
// not turned into WAL.
TEST(InitDb, InMemoryCatalogueKeepsItsMemoryJournal) {
    auto conn = test::open_or_die(":memory:");
    ASSERT_TRUE(init_db(conn));
    ASSERT_TRUE(init_db(conn));
    EXPECT_EQ(query_texts(conn, "PRAGMA journal_mode"), (Texts{"memory"}));
}

// Each test gets its own old-format file in a temporary directory, reopened as often as the test
// needs.
class OldFormat : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = (dir.path() / "old.sqlite").string();

    void SetUp() override {
        test::create_old_format(path);
        auto conn = test::open_or_die(path);
        // id, main path, cover path
        exec_sql(conn,
                 "INSERT INTO assets VALUES"
                 "('fbx', 'n', 't', 'assets/fbx/Robot.FBX', 'covers/1.jpg', '1700000001'),"
                 "('mov', 'n', 't', 'assets/mov/clip.final.MOV', 'covers/2.jpg', '1700000002'),"
                 "('readme', 'n', 't', 'assets/readme/readme', '', '1700000003'),"
                 "('bare', 'n', 't', '', '', '1700000004'),"
                 "('dotdir', 'n', 't', 'assets/x.png/file', 'covers/3.jpg', '1700000005'),"
                 "('upper', 'n', 't', 'assets/u/PHOTO.JpEg', '', '1700000006'),"
                 "('doc', 'n', 't', 'assets/d/a.docx', 'covers/4.jpg', '1700000007')");
    }
};

TEST_F(OldFormat, UpgradedInPlaceTwiceWithoutDuplicates) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
        EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('assets')").back(),
                  "categories");
        EXPECT_EQ(query_texts(conn, "SELECT id || '=' || categories FROM assets ORDER BY id"),
                  (Texts{"bare=", "doc=document", "dotdir=", "fbx=3d", "mov=video",
                         "readme=", "upper=image"}));
        EXPECT_EQ(query_texts(conn,
                              "SELECT asset_id || ':' || rel_path || '@' || position "
                              "FROM asset_files ORDER BY asset_id"),
                  (Texts{"doc:assets/d/a.docx@0", "dotdir:assets/x.png/file@0",
                         "fbx:assets/fbx/Robot.FBX@0", "mov:assets/mov/clip.final.MOV@0",
                         "readme:assets/readme/readme@0", "upper:assets/u/PHOTO.JpEg@0"}));
        EXPECT_EQ(query_texts(conn,
                              "SELECT asset_id || ':' || rel_path || '@' || position "
                              "FROM asset_images ORDER BY asset_id"),
                  (Texts{"doc:covers/4.jpg@0", "dotdir:covers/3.jpg@0", "fbx:covers/1.jpg@0",
                         "mov:covers/2.jpg@0"}));
        // Only "mov" is a video, and it has the one backfilled file row.
        auto page = list_assets(conn, 1, 48, std::nullopt, "video");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->items.size(), 1u);
        EXPECT_EQ(page->items[0].file_count, 1);
    }
}

TEST_F(OldFormat, ClearedCategoriesComeBackFromTheMainFile) {
    {
        // The scope closes this connection before the file is reopened below.
        auto conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
        // Clearing the categories of "fbx" leaves it empty, so the next init_db derives "3d" again
        // from its main file, while "doc" keeps the "audio" it was given.
        ASSERT_TRUE(update_asset(conn, "fbx", "n", "t", {}));
        ASSERT_TRUE(update_asset(conn, "doc", "n", "t", {"audio"}));
    }
    auto conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    EXPECT_EQ(query_texts(conn,
                          "SELECT categories FROM assets WHERE id IN ('fbx', 'doc') "
                          "ORDER BY id"),
              (Texts{"audio", "3d"}));
}

// A step that fails half-way leaves the file as it was before that step.
TEST_F(OldFormat, FailingBackfillStepLeavesNoHalfOfIt) {
    {
        // The table is created ahead of init_db with a trigger that aborts only for readme's row,
        // so the file backfill fails part-way after inserting other rows.
        auto conn = test::open_or_die(path);
        exec_sql(conn,
                 "CREATE TABLE asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, "
                 "rel_path TEXT NOT NULL, position INTEGER NOT NULL);"
                 "CREATE TRIGGER refuse BEFORE INSERT ON asset_files WHEN NEW.asset_id = 'readme' "
                 "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    }
    auto conn = test::open_or_die(path);
    auto done = init_db(conn);
    ASSERT_FALSE(done);
    // The trigger's RAISE text reaches the caller unchanged as the error message.
    EXPECT_EQ(done.error().message, "disk trouble");
    // Earlier steps stay (column, cover rows); the file step left no row at all.
    EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('assets')").back(),
              "categories");
    // The four cover rows are the assets with a non-empty cover path; the categories check below
    // shows that no categories were filled either.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_images"), 4);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_files"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM assets WHERE categories != ''"), 0);
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
}

// The first opening finds the assets lacking image or file rows by walking
// sorted indexes side by side; it must fill in exactly the rows the stored
// format's "id NOT IN (SELECT DISTINCT asset_id ...)" statements select, and
// fail where reading those rows fails.
TEST(InitDb, FirstBackFillMatchesTheStoredStatementsOnOddIds) {
    const std::string kAssets =
        "CREATE TABLE assets (id TEXT PRIMARY KEY, name TEXT NOT NULL, tags TEXT NOT NULL, "
        "asset_rel_path TEXT NOT NULL, cover_rel_path TEXT NOT NULL, created_at TEXT NOT NULL, "
        "categories TEXT NOT NULL DEFAULT '');";
    const std::string kSides =
        "CREATE TABLE asset_images (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, rel_path TEXT "
        "NOT NULL, position INTEGER NOT NULL);"
        "CREATE TABLE asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, rel_path TEXT "
        "NOT NULL, position INTEGER NOT NULL);";
    // ids are passed as SQL literals, so the cases can use NULL, blobs and the empty string.
    auto asset = [](const std::string& id, const char* main, const char* cover) {
        return "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, created_at, "
               "categories) VALUES (" + id + ", 'n', 't', '" + main + "', '" + cover +
               "', '1700000000', '3d');";
    };
    // Pre-existing side rows get ids starting with "old-", which the added() query below uses to
    // leave them out; file rows use "old-f", which still starts with "old-".
    auto image = [](const std::string& asset_id) {
        return "INSERT INTO asset_images (id, asset_id, rel_path, position) VALUES ('old-' || "
               "random(), " + asset_id + ", 'covers/old.jpg', 0);";
    };
    auto file = [](const std::string& asset_id) {
        return "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES ('old-f' || "
               "random(), " + asset_id + ", 'assets/old.fbx', 0);";
    };
    // The base rows: "a" has both paths, "b" has no cover and "c" has no main file.
    const std::string three = asset("'a'", "assets/a.fbx", "covers/a.jpg") +
                              asset("'b'", "assets/b.fbx", "") +
                              asset("'c'", "", "covers/c.jpg");
    struct Case {
        const char* what;
        std::string sql;  // run on an empty file, before the opening
    };
    const Case cases[] = {
        {"side tables empty, empty paths", kAssets + kSides + three},
        {"ids differing only in case",
         kAssets + kSides + three + asset("'A'", "assets/A.fbx", "covers/A.jpg") + image("'a'") +
             file("'A'")},
        {"several side rows per asset, side rows of no asset before and after every id",
         kAssets + kSides + three + asset("'m'", "assets/m.fbx", "covers/m.jpg") + image("'a'") +
             image("'a'") + image("'0'") + image("'zz'") + file("'m'") + file("'m'") +
             file("'zz'")},
        {"ids that are prefixes of others, empty, non-ASCII",
         kAssets + kSides + asset("''", "assets/e.fbx", "covers/e.jpg") +
             asset("'ab'", "assets/ab.fbx", "covers/ab.jpg") +
             asset("'abc'", "assets/abc.fbx", "covers/abc.jpg") +
             asset("'é'", "assets/é.fbx", "covers/é.jpg") +
             asset("'e'", "assets/e2.fbx", "covers/e2.jpg") + image("'abc'") + image("'é'") +
             file("''") + file("'ab'")},
        {"a NULL id while the side tables have rows (NOT IN is not true for it)",
         kAssets + kSides + three + asset("NULL", "assets/n.fbx", "covers/n.jpg") +
             image("'b'") + file("'c'")},
        {"a NULL id while the side tables are empty (selected; reading it fails)",
         kAssets + kSides + three + asset("NULL", "assets/n.fbx", "covers/n.jpg")},
        {"a blob id with the bytes of a text asset_id (not equal; reading it fails)",
         kAssets + kSides + three + asset("x'78'", "assets/x.fbx", "covers/x.jpg") +
             image("'x'") + file("'x'")},
        {"a side table allowing NULL that holds one (NOT IN selects nothing)",
         kAssets + three +
             "CREATE TABLE asset_images (id TEXT PRIMARY KEY, asset_id TEXT, rel_path TEXT NOT "
             "NULL, position INTEGER NOT NULL);"
             "CREATE TABLE asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, rel_path "
             "TEXT NOT NULL, position INTEGER NOT NULL);" +
             image("NULL") + file("'a'")},
        {"ids under a case-blind collation (the stored statement decides)",
         "CREATE TABLE assets (id TEXT PRIMARY KEY COLLATE NOCASE, name TEXT NOT NULL, tags "
         "TEXT NOT NULL, asset_rel_path TEXT NOT NULL, cover_rel_path TEXT NOT NULL, created_at "
         "TEXT NOT NULL, categories TEXT NOT NULL DEFAULT '');" +
             kSides + three + image("'A'") + file("'B'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on its own new file.
        test::TempDir dir;
        const std::string path = (dir.path() / "lib.sqlite").string();
        // What the stored format's statements select, read before the opening.
        std::vector<std::string> want_images, want_files;
        bool want_failure = false;
        {
            // A raw handle runs the setup and the reference statements without going through
            // init_db.
            sqlite3* plain = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
            exec_sql(plain, c.sql);
            auto selected = [&](const char* sql, std::vector<std::string>& out) {
                sqlite3_stmt* s = nullptr;
                ASSERT_EQ(sqlite3_prepare_v2(plain, sql, -1, &s, nullptr), SQLITE_OK);
                while (sqlite3_step(s) == SQLITE_ROW) {
                    // A NULL or blob id among the selected rows means init_db must fail for this
                    // case; its row is not added to the expected list.
                    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) {
                        want_failure = true;
                        continue;
                    }
                    // Same "asset_id:path" form that added() builds from the new rows.
                    out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) +
                                  std::string(":") +
                                  reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
                }
                sqlite3_finalize(s);
            };
            selected("SELECT id, cover_rel_path FROM assets WHERE cover_rel_path != '' AND id NOT "
                     "IN (SELECT DISTINCT asset_id FROM asset_images)",
                     want_images);
            selected("SELECT id, asset_rel_path FROM assets WHERE asset_rel_path != '' AND id "
                     "NOT IN (SELECT DISTINCT asset_id FROM asset_files)",
                     want_files);
            sqlite3_close(plain);
        }
        // The file now holds only the setup SQL, because the reference queries above only read.
        auto conn = test::open_or_die(path);
        auto opened = init_db(conn);
        // For failing cases only the failure is checked, since what is left in the file is not
        // specified.
        if (want_failure) {
            EXPECT_FALSE(opened);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().message;
        auto added = [&](const char* table) {
            // Keeps only the rows init_db added, sorted to match the sorted expectations.
            auto rows = query_texts(conn, std::string("SELECT asset_id || ':' || rel_path FROM ") +
                                              table + " WHERE id NOT LIKE 'old-%'");
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        std::sort(want_images.begin(), want_images.end());
        std::sort(want_files.begin(), want_files.end());
        EXPECT_EQ(added("asset_images"), want_images);
        EXPECT_EQ(added("asset_files"), want_files);
        // Every backfilled cover row is placed at position 0.
        EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_images WHERE id NOT LIKE 'old-%' "
                                  "AND position != 0"),
                  0);
    }
}

TEST(InitDb, FileThatIsNotADatabaseFails) {
    test::TempDir dir;
    auto path = dir.path() / "junk.sqlite";
    {
        // 4096 bytes of text with no SQLite header.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string junk(4096, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    // Opening succeeds; the failure only shows once init_db works with the file.
    auto conn = test::open_or_die(path.string());
    auto done = init_db(conn);
    ASSERT_FALSE(done);
    // init_db passes SQLite's own SQLITE_NOTADB code and message through unchanged.
    EXPECT_EQ(done.error().code, SQLITE_NOTADB);
    EXPECT_EQ(done.error().message, "file is not a database");
}

}  // namespace
}  // namespace kvo::db
