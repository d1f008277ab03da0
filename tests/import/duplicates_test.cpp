// Duplicates found by content, on a real library: bytes already stored,
// bytes met earlier in the same import, files of the same size that differ,
// and a library file changed on disk since it was hashed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "kvo/import/duplicates.hpp"
#include "kvo/import/run.hpp"
#include "test_support/put_file.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::import {
namespace {

namespace fs = std::filesystem;

db::Connection open_library(const fs::path& library) {
    fs::create_directories(library / "kvo-db");
    auto conn = db::Connection::open((library / "kvo-db" / "lumbrel.sqlite").string());
    EXPECT_TRUE(conn);
    EXPECT_TRUE(db::init_db(*conn));
    return std::move(*conn);
}

std::string count(db::Connection& conn, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn.handle(), sql, -1, &stmt, nullptr);
    std::string out = sqlite3_step(stmt) == SQLITE_ROW ? std::to_string(sqlite3_column_int64(stmt, 0)) : "?";
    sqlite3_finalize(stmt);
    return out;
}

// Each walked file as "rel -> library:<path>" / "rel -> import:<rel>" / "rel".
std::vector<std::string> describe(const Walk& walk, const DuplicateScan& scan) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
        std::string line = walk.files[i].rel;
        if (const auto& d = scan.duplicates[i])
            line += std::string(" -> ") + (d->of == Duplicate::Of::library ? "library:" : "import:") +
                    (d->of == Duplicate::Of::library ? d->where.substr(d->where.rfind('/') + 1) : d->where);
        out.push_back(line);
    }
    return out;
}

struct Library {
    kvo::test::TempDir tmp{"kvo-import-dup"};
    fs::path root = tmp.path() / "Library";
    db::Connection conn = open_library(root);

    // Imports `folder` and returns the summary: after the whole scan, or
    // (`together`) with the hashing beside the copies, as the job does.
    ImportSummary import(const fs::path& folder, bool skip, bool together = false, Cut cut = Cut::per_file) {
        auto walk = walk_folder(folder.string(), root.string());
        EXPECT_TRUE(walk);
        ImportOptions options;
        options.skip_duplicates = skip;
        if (together) {
            auto summary = hash_and_import(conn, root.string(), *walk, cut_walk(*walk, cut), options);
            EXPECT_TRUE(summary) << summary.error().message;
            return *summary;
        }
        auto scan = find_duplicates(conn, root.string(), *walk);
        EXPECT_TRUE(scan) << scan.error().message;
        options.scan = &*scan;
        auto summary = run_import(conn, root.string(), *walk, cut_walk(*walk, cut), options);
        EXPECT_TRUE(summary);
        return *summary;
    }
};

std::vector<std::string> issue_lines(const ImportSummary& summary) {
    std::vector<std::string> out;
    for (const auto& issue : summary.issues)
        out.push_back(issue.asset + " | " + issue.file + " | " +
                      (issue.reason.starts_with("duplicate of assets/") ? "duplicate of the library" : issue.reason));
    return out;
}

TEST(Duplicates, AreFoundByTheirBytesInTheLibraryAndEarlierInTheImport) {
    Library lib;
    kvo::test::put_file(lib.tmp.path() / "first" / "stored.bin", "the same bytes");
    ASSERT_EQ(lib.import(lib.tmp.path() / "first", true).imported, 1u);

    const fs::path second = lib.tmp.path() / "second";
    kvo::test::put_file(second / "a-copy.bin", "the same bytes");
    kvo::test::put_file(second / "b-same-size.bin", "the same BYTES");  // same size, other bytes
    kvo::test::put_file(second / "c-twin-1.bin", "twins");
    kvo::test::put_file(second / "d-twin-2.bin", "twins");
    kvo::test::put_file(second / "e-alone.bin", "alone");
    auto walk = walk_folder(second.string(), lib.root.string());
    ASSERT_TRUE(walk);
    auto scan = find_duplicates(lib.conn, lib.root.string(), *walk);
    ASSERT_TRUE(scan) << scan.error().message;
    EXPECT_EQ(describe(*walk, *scan), (std::vector<std::string>{"a-copy.bin -> library:stored.bin", "b-same-size.bin",
                                                                "c-twin-1.bin", "d-twin-2.bin -> import:c-twin-1.bin",
                                                                "e-alone.bin"}));
    for (const auto& digest : scan->digests) EXPECT_TRUE(digest);
}

TEST(Duplicates, TheSameFolderTwiceAddsNothingWhenSkippedAndEverythingWhenNot) {
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "hashing beside the copies" : "hashing first");
    Library lib;
    const fs::path folder = lib.tmp.path() / "pack";
    kvo::test::put_file(folder / "x.obj", "model");
    kvo::test::put_file(folder / "y.wav", "sound");
    kvo::test::put_file(folder / "z.wav", "sound");  // a twin inside the import itself
    const auto first = lib.import(folder, true, together);
    EXPECT_EQ(first.imported, 2u);
    EXPECT_EQ(first.skipped, 1u);
    ASSERT_EQ(first.issues.size(), 1u);
    EXPECT_EQ(first.issues[0].asset + ": " + first.issues[0].reason, "z: duplicate of the imported y.wav");
    const auto again = lib.import(folder, true, together);
    EXPECT_EQ(again.imported, 0u);
    ASSERT_EQ(again.issues.size(), 3u);
    EXPECT_TRUE(again.issues[0].reason.starts_with("duplicate of assets/")) << again.issues[0].reason;
    EXPECT_EQ(again.skipped, 3u);
    EXPECT_EQ(again.duplicate_files, 3u);
    EXPECT_EQ(count(lib.conn, "SELECT COUNT(*) FROM assets"), "2");
    const auto anyway = lib.import(folder, false, together);
    EXPECT_EQ(anyway.imported, 3u);
    EXPECT_EQ(count(lib.conn, "SELECT COUNT(*) FROM assets"), "5");
    EXPECT_EQ(count(lib.conn, "SELECT COUNT(*) FROM kvo_file_hash"), "5");
  }
}

// Cut by folder, assets do not come in walk order (a folder's texture
// sub-folder joins it, files directly in the chosen folder come first), so
// the copies wait on files the hashing reaches at other times; with twins
// across folders, the import beside the hashing must decide exactly as
// the import after the whole scan.
TEST(Duplicates, HashingBesideTheCopiesDecidesAsHashingFirst) {
    const auto fill = [](const fs::path& folder) {
        kvo::test::put_file(folder / "loose.png", "picture one");
        kvo::test::put_file(folder / "a" / "model.obj", "mesh");
        kvo::test::put_file(folder / "a" / "Textures" / "wood.png", "picture one");
        kvo::test::put_file(folder / "b" / "c" / "model.obj", "mesh");
        kvo::test::put_file(folder / "b" / "c" / "other.obj", "other mesh");
        kvo::test::put_file(folder / "b" / "d.png", "picture two");
        kvo::test::put_file(folder / "z" / "d.png", "picture two");
        kvo::test::put_file(folder / "z" / "e.png", std::string(3 << 20, 'x'));  // several reads
    };
    std::vector<std::string> expected[2];
    for (const bool together : {false, true}) {
        Library lib;
        fill(lib.tmp.path() / "kit");
        kvo::test::put_file(lib.tmp.path() / "first" / "keep.obj", "other mesh");
        ASSERT_EQ(lib.import(lib.tmp.path() / "first", true).imported, 1u);
        const auto summary = lib.import(lib.tmp.path() / "kit", true, together, Cut::per_folder);
        expected[together] = issue_lines(summary);
        expected[together].push_back("imported " + std::to_string(summary.imported) + ", skipped " +
                                     std::to_string(summary.skipped) + ", duplicate files " +
                                     std::to_string(summary.duplicate_files) + ", assets " +
                                     count(lib.conn, "SELECT COUNT(*) FROM assets") + ", files " +
                                     count(lib.conn, "SELECT COUNT(*) FROM asset_files"));
    }
    EXPECT_EQ(expected[1], expected[0]);
    EXPECT_GE(expected[0].size(), 4u);  // the twins are there to be found
}

TEST(Duplicates, ALibraryFileChangedOnDiskIsHashedAgain) {
    Library lib;
    kvo::test::put_file(lib.tmp.path() / "first" / "f.txt", "version one");
    ASSERT_EQ(lib.import(lib.tmp.path() / "first", true).imported, 1u);
    EXPECT_EQ(count(lib.conn, "SELECT COUNT(*) FROM kvo_file_hash"), "1");
    // Rewritten in place with other bytes of the same size, a second later.
    fs::path stored;
    for (const auto& e : fs::recursive_directory_iterator(lib.root / "assets"))
        if (e.is_regular_file()) stored = e.path();
    kvo::test::put_file(stored, "version two");
    fs::last_write_time(stored, fs::last_write_time(stored) + std::chrono::seconds(1));

    kvo::test::put_file(lib.tmp.path() / "again" / "f.txt", "version one");
    const auto summary = lib.import(lib.tmp.path() / "again", true);
    EXPECT_EQ(summary.imported, 1u);
    kvo::test::put_file(lib.tmp.path() / "third" / "g.txt", "version two");
    EXPECT_EQ(lib.import(lib.tmp.path() / "third", true).skipped, 1u);
    // The side table is ours: dropped, it is made again.
    ASSERT_EQ(sqlite3_exec(lib.conn.handle(), "DROP TABLE kvo_file_hash", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(lib.import(lib.tmp.path() / "third", true).skipped, 1u);
}

}  // namespace
}  // namespace kvo::import
