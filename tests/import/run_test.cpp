// Folder import into a real library: whole assets with their files, texture
// folders and covers; entries that fail on the way left out with their
// reasons; cancel; and importers killed at random moments, after which the
// catalogue holds only whole assets and nothing of a half asset stays.

#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "kvo/import/duplicates.hpp"
#include "kvo/import/plan.hpp"
#include "kvo/import/run.hpp"
#include "test_support/kill_at_random.hpp"
#include "test_support/put_file.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::import {
namespace {

namespace fs = std::filesystem;

// A real PNG of w×h grey pixels.
void put_png(const fs::path& path, int w = 40, int h = 30) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(w), 128);
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

db::Connection open_library(const fs::path& library) {
    fs::create_directories(library / "kvo-db");
    auto conn = db::Connection::open((library / "kvo-db" / "lumbrel.sqlite").string());
    EXPECT_TRUE(conn);
    EXPECT_TRUE(db::init_db(*conn));
    return std::move(*conn);
}

std::vector<std::string> column(db::Connection& conn, const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn.handle(), sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
}

// Everything under `dir`, relative, files only.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

// What is wrong with the library: a row naming a file that is not there, a
// file or asset folder no row names, a journal left behind.
std::vector<std::string> library_faults(const fs::path& library) {
    std::vector<std::string> faults;
    db::Connection conn = open_library(library);
    std::set<std::string> named;
    for (const char* sql : {"SELECT rel_path FROM asset_files", "SELECT rel_path FROM asset_images"})
        for (const auto& rel : column(conn, sql)) {
            named.insert(rel);
            if (!fs::is_regular_file(library / rel)) faults.push_back("missing: " + rel);
        }
    for (const auto& rel : files_under(library / "assets"))
        if (!named.contains("assets/" + rel)) faults.push_back("no row names: assets/" + rel);
    for (const auto& rel : files_under(library / "covers"))
        if (!named.contains("covers/" + rel)) faults.push_back("no row names: covers/" + rel);
    if (!files_under(library / "kvo-db" / "jobs").empty()) faults.push_back("a journal is left");
    for (const auto& id : column(conn, "SELECT id FROM assets WHERE id NOT IN (SELECT asset_id FROM asset_files)"))
        faults.push_back("asset without files: " + id);
    return faults;
}

struct Fixture {
    kvo::test::TempDir tmp{"kvo-import-run"};
    fs::path source = tmp.path() / "Kits";
    fs::path library = tmp.path() / "Library";

    Fixture() {
        kvo::test::put_file(source / "Chair" / "chair.fbx", std::string(3000, 'f'));
        put_png(source / "Chair" / "Textures" / "wood.png", 64, 64);
        put_png(source / "Chair" / "chair_preview.png", 20, 20);
        kvo::test::put_file(source / "Song" / "song.wav", "RIFF");
        kvo::test::put_file(source / "notes.pdf", "%PDF");
    }
};

TEST(FolderImport, BringsEachPlannedAssetInWholeWithItsTexturesAndCover) {
    Fixture fx;
    const auto walk = walk_folder(fx.source.string(), fx.library.string());
    ASSERT_TRUE(walk);
    const auto assets = cut_walk(*walk, Cut::per_folder);
    db::Connection conn = open_library(fx.library);
    std::vector<ImportProgress> seen;
    const auto summary = run_import(conn, fx.library.string(), *walk, assets, {},
                                    {[&](const ImportProgress& p) { seen.push_back(p); }, nullptr});
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->imported, 3u);
    EXPECT_EQ(summary->failed, 0u);
    EXPECT_TRUE(summary->issues.empty());
    EXPECT_FALSE(summary->cancelled);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back().done, 3u);
    EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);

    const auto chair = column(conn, "SELECT id || ' ' || tags || ' ' || categories || ' ' || asset_rel_path "
                                    "FROM assets WHERE name = 'Chair'");
    ASSERT_EQ(chair.size(), 1u);
    const std::string id = chair[0].substr(0, 36);
    EXPECT_EQ(chair[0], id + " Kits, Chair 3d assets/" + id + "/chair.fbx");
    EXPECT_EQ(files_under(fx.library / "assets" / id),
              (std::set<std::string>{"chair.fbx", "chair_preview.png", "Textures/wood.png"}));
    EXPECT_EQ(column(conn, ("SELECT COUNT(*) FROM asset_images WHERE asset_id = '" + id + "'").c_str()),
              std::vector<std::string>{"1"});
    EXPECT_EQ(column(conn, "SELECT name FROM assets ORDER BY name"),
              (std::vector<std::string>{"Chair", "Song", "notes"}));
    EXPECT_TRUE(library_faults(fx.library).empty());
}

TEST(FolderImport, WhatFailsOnTheWayIsLeftOutWithItsReasonAndTheRestImports) {
    Fixture fx;
    kvo::test::put_file(fx.source / "Broken" / "only.obj", "o");
    kvo::test::put_file(fx.source / "Lamp" / "lamp.obj", "o");
    kvo::test::put_file(fx.source / "Lamp" / "cover.png", "not a picture");
    kvo::test::put_file(fx.source / "Lamp" / "changes.txt", "before");
    const auto walk = walk_folder(fx.source.string(), fx.library.string());
    ASSERT_TRUE(walk);
    const auto assets = cut_walk(*walk, Cut::per_folder);
    // After the walk: one file vanishes, one changes.
    fs::remove(fx.source / "Broken" / "only.obj");
    kvo::test::put_file(fx.source / "Lamp" / "changes.txt", "after, and longer");

    db::Connection conn = open_library(fx.library);
    const auto summary = run_import(conn, fx.library.string(), *walk, assets);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->imported, 4u);
    EXPECT_EQ(summary->failed, 1u);
    std::vector<std::string> issues;
    for (const auto& i : summary->issues) issues.push_back(i.asset + " | " + i.file + " | " + i.reason);
    EXPECT_EQ(issues, (std::vector<std::string>{
                          "Broken | only.obj | El archivo source_path no existe",
                          "Broken |  | no file could be copied",
                          "Lamp | changes.txt | copy asset failed: the file changed after it was listed",
                          "Lamp | cover.png | cover: decode cover failed: unrecognised image format",
                      }));
    EXPECT_EQ(column(conn, "SELECT COUNT(*) FROM asset_files f JOIN assets a ON a.id = f.asset_id "
                           "WHERE a.name = 'Lamp'"),
              std::vector<std::string>{"2"});
    EXPECT_TRUE(library_faults(fx.library).empty());
}

TEST(FolderImport, CancelStopsBetweenAssetsAndLeavesOnlyWholeOnes) {
    Fixture fx;
    const auto walk = walk_folder(fx.source.string(), fx.library.string());
    ASSERT_TRUE(walk);
    const auto assets = cut_walk(*walk, Cut::per_file);
    db::Connection conn = open_library(fx.library);
    std::atomic<bool> cancel{false};
    const auto summary = run_import(conn, fx.library.string(), *walk, assets, {},
                                    {[&](const ImportProgress& p) { cancel = p.done == 2; }, &cancel});
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->cancelled);
    EXPECT_EQ(summary->imported, 2u);
    EXPECT_EQ(column(conn, "SELECT COUNT(*) FROM assets"), std::vector<std::string>{"2"});
    EXPECT_TRUE(library_faults(fx.library).empty());
}

// A disk that fills up half-way: the import stops with one clear reason,
// and the library holds only whole assets. The assets folder is a small
// file system of its own, mounted in a private mount namespace of a child
// process (which needs root; elsewhere the test is skipped).
TEST(FolderImport, AFullDiskStopsTheImportAndLeavesOnlyWholeAssets) {
    kvo::test::TempDir tmp("kvo-import-full");
    const fs::path source = tmp.path() / "Big";
    const fs::path library = tmp.path() / "Library";
    for (int i = 0; i < 12; ++i)
        kvo::test::put_file(source / ("Model" + std::to_string(i)) / "model.obj", std::string(300 * 1024, 'v'));
    fs::create_directories(library / "assets");
    { db::Connection conn = open_library(library); }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        const auto say = [&](const std::string& text) { (void)!::write(fds[1], text.data(), text.size()); };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (library / "assets").c_str(), "tmpfs", 0, "size=1m") != 0) {
            say("skip");
            ::_exit(0);
        }
        auto walk = walk_folder(source.string(), library.string());
        db::Connection conn = open_library(library);
        auto summary = run_import(conn, library.string(), *walk, cut_walk(*walk, Cut::per_folder));
        std::string out = summary ? "imported=" + std::to_string(summary->imported) + "\nfailed=" +
                                        std::to_string(summary->failed) + "\nstopped=" +
                                        summary->stopped.value_or("-") + "\n"
                                  : "error=" + summary.error().message + "\n";
        for (const auto& fault : library_faults(library)) out += "fault=" + fault + "\n";
        say(out);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (said == "skip") GTEST_SKIP() << "no private mount here (not root)";
    EXPECT_NE(said.find("stopped=Disco lleno: la importación se detuvo.\n"), std::string::npos) << said;
    EXPECT_NE(said.find("failed=1\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("imported=0\n"), std::string::npos) << "some fit: " << said;
    EXPECT_EQ(said.find("fault="), std::string::npos) << said;
}

// Importers killed with SIGKILL at random moments (between an asset's files
// and its batch's rows, among others), again and again into the same
// library: after each kill and the recovery the next start runs, the
// library holds only whole assets and nothing of a half one.
// KVO_IMPORT_KILLS (default 40) and KVO_IMPORT_SEED repeat a run.
// The stored hashes describe the library's files as they are on disk (their
// size and time as the copy left them, so the next import trusts them rather
// than hashing again), and keep being written when someone drops their table
// between two batches of the same import.
TEST(FolderImport, StoredHashesMatchTheCopiesEvenWhenTheirTableIsDroppedMidway) {
    Fixture fx;
    for (int i = 0; i < 6; ++i)
        kvo::test::put_file(fx.source / "Sounds" / ("s" + std::to_string(i) + ".wav"), "RIFF" + std::to_string(i));
    const auto walk = walk_folder(fx.source.string(), fx.library.string());
    ASSERT_TRUE(walk);
    const auto assets = cut_walk(*walk, Cut::per_file);
    db::Connection conn = open_library(fx.library);
    db::Connection other = open_library(fx.library);
    ImportOptions options;
    options.max_batch = 1;
    bool dropped = false;
    const ImportHooks hooks{[&](const ImportProgress& p) {
                                if (p.done != 3 || dropped) return;
                                dropped = true;
                                EXPECT_EQ(sqlite3_exec(other.handle(), "DROP TABLE kvo_file_hash", nullptr, nullptr,
                                                       nullptr),
                                          SQLITE_OK);
                            },
                            nullptr};
    const auto summary = hash_and_import(conn, fx.library.string(), *walk, assets, options, hooks);
    ASSERT_TRUE(summary) << summary.error().message;
    ASSERT_TRUE(dropped);
    EXPECT_EQ(summary->failed, 0u);
    EXPECT_EQ(summary->imported, assets.size());

    // Every file of an asset after the drop has its row, as on disk.
    const auto rows = column(conn, "SELECT rel_path || ' ' || size || ' ' || mtime_ns FROM kvo_file_hash");
    const auto files = column(conn, "SELECT rel_path FROM asset_files");
    EXPECT_EQ(rows.size() + 3, files.size());
    for (const auto& row : rows) {
        const std::string rel = row.substr(0, row.find(' '));
        struct stat st {};
        ASSERT_EQ(::stat((fx.library / rel).c_str(), &st), 0) << rel;
        EXPECT_EQ(row, rel + " " + std::to_string(st.st_size) + " " +
                           std::to_string(std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec));
    }
    EXPECT_TRUE(library_faults(fx.library).empty());
}

TEST(FolderImport, ImportersKilledAtRandomLeaveOnlyWholeAssets) {
    kvo::test::TempDir tmp("kvo-import-crash");
    const fs::path source = tmp.path() / "Pack";
    const fs::path library = tmp.path() / "Library";
    for (int i = 0; i < 30; ++i) {
        const fs::path dir = source / ("Model" + std::to_string(i));
        kvo::test::put_file(dir / "model.obj", std::string(20000 + i * 1000, 'v'));
        put_png(dir / "Maps" / "albedo.png", 32, 32);
        put_png(dir / "render.png", 48, 32);
    }
    const char* kills_text = std::getenv("KVO_IMPORT_KILLS");
    const int kills_wanted = kills_text && *kills_text ? std::atoi(kills_text) : 40;
    const char* seed_text = std::getenv("KVO_IMPORT_SEED");
    const unsigned seed = seed_text && *seed_text ? static_cast<unsigned>(std::atoi(seed_text)) : std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("KVO_IMPORT_SEED=" + std::to_string(seed));

    for (int round = 0; round < kills_wanted; ++round) {
        // Killed once the importer is some assets in, a little later.
        kvo::test::kill_after_reports(
            [&](const std::function<void()>& report) {
                auto walk = walk_folder(source.string(), library.string());
                if (!walk) ::_exit(2);
                const auto assets = cut_walk(*walk, Cut::per_folder);
                db::Connection conn = open_library(library);
                const ImportHooks hooks{[&](const ImportProgress&) { report(); }, nullptr};
                // Every other round as the job runs it, hashing beside the
                // copies; rows in batches of a few assets, so that kills also
                // land between a batch's commit and its journal lines.
                ImportOptions options;
                options.max_batch = 1 + static_cast<std::size_t>(round % 4);
                const bool ran =
                    round % 2 == 0
                        ? bool(run_import(conn, library.string(), *walk, assets, options, hooks))
                        : bool(hash_and_import(conn, library.string(), *walk, assets, options, hooks));
                if (!ran) ::_exit(3);
            },
            std::uniform_int_distribution<int>(1, 30)(rng), std::uniform_int_distribution<int>(0, 4000)(rng));

        db::Connection conn = open_library(library);
        ASSERT_TRUE(recover_interrupted_imports(conn, library.string()));
        const auto faults = library_faults(library);
        ASSERT_TRUE(faults.empty()) << "round " << round << ": " << faults.front() << " (" << faults.size()
                                    << " faults)";
    }
    db::Connection conn = open_library(library);
    EXPECT_FALSE(column(conn, "SELECT COUNT(*) FROM assets").front() == "0");
}

}  // namespace
}  // namespace kvo::import
