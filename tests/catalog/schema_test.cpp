#include <gtest/gtest.h>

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
    for (const char* other : {"", "all", "Image", "3D", "images", " image"})
        EXPECT_FALSE(file_type_extensions(other)) << other;
}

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
    // Nothing is left open for the next operation.
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
}

TEST(InitDb, InMemoryCatalogueKeepsItsMemoryJournal) {
    auto conn = test::open_or_die(":memory:");
    ASSERT_TRUE(init_db(conn));
    ASSERT_TRUE(init_db(conn));
    EXPECT_EQ(query_texts(conn, "PRAGMA journal_mode"), (Texts{"memory"}));
}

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
        auto page = list_assets(conn, 1, 48, std::nullopt, "video");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->items.size(), 1u);
        EXPECT_EQ(page->items[0].file_count, 1);
    }
}

TEST_F(OldFormat, ClearedCategoriesComeBackFromTheMainFile) {
    {
        auto conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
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
    EXPECT_EQ(done.error().message, "disk trouble");
    // Earlier steps stay (column, cover rows); the file step left no row at all.
    EXPECT_EQ(query_texts(conn, "SELECT name FROM pragma_table_info('assets')").back(),
              "categories");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_images"), 4);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM asset_files"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM assets WHERE categories != ''"), 0);
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
}

TEST(InitDb, FileThatIsNotADatabaseFails) {
    test::TempDir dir;
    auto path = dir.path() / "junk.sqlite";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string junk(4096, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    auto conn = test::open_or_die(path.string());
    auto done = init_db(conn);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, SQLITE_NOTADB);
    EXPECT_EQ(done.error().message, "file is not a database");
}

}  // namespace
}  // namespace kvo::db
