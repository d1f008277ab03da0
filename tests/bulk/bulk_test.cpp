// Bulk changes on a real library: the tag rule, edits and deletes of many
// assets, and bulk jobs killed with SIGKILL at random moments, after which
// every asset is as before or as after, never half changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvo/base/uuid.hpp"
#include "kvo/bulk/bulk.hpp"
#include "kvo/catalog/db.hpp"
#include "test_support/kill_at_random.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::bulk {
namespace {

namespace fs = std::filesystem;

// edit_tags returns the new tag text joined with ", ", or nullopt when no tag changes. Matching
// ignores case and outer blanks, and treats a decomposed É the same as the composed one. Removing
// the only tag gives "", not nullopt.
TEST(Tags, EditsFollowTheTagRule) {
    struct Case {
        std::string text;
        std::vector<std::string> add, remove;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"wood, chair", {"metal"}, {}, "wood, chair, metal"},
        {"wood, chair", {"CHAIR", " Wood "}, {}, std::nullopt},  // already there, by fold
        {"wood,chair ,, table", {}, {"Chair"}, "wood, table"},
        {"École, x", {}, {"e\xcc\x81" "cole"}, "x"},  // decomposed É folds alike
        {"a", {"b, c", "B"}, {}, "a, b, c"},           // an added text may hold several tags
        {"a, b", {"c"}, {"c", "a"}, "b"},              // a tag both added and removed goes
        {"", {"first"}, {}, "first"},
        {"a,,b", {}, {"zzz"}, std::nullopt},           // nothing to change: the text stays as it is
        {"a", {}, {"a"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit_tags(c.text, c.add, c.remove), c.expected) << c.text;
    // split_tags trims ASCII and ideographic spaces and drops empty pieces.
    EXPECT_EQ(split_tags(" a ,\xe3\x80\x80" "b\xe3\x80\x80, ,c"), (std::vector<std::string>{"a", "b", "c"}));
}

// A temporary library: a Library root with its kvo-db folder, and the path where the catalogue
// file lives.
struct Library {
    kvo::test::TempDir tmp{"kvo-bulk"};
    fs::path root = tmp.path() / "Library";
    fs::path db_path = root / "kvo-db" / "lumbrel.sqlite";

    Library() { fs::create_directories(root / "kvo-db"); }

    // Opens the catalogue file, runs init_db on it and moves the connection out to the caller.
    db::Connection open() const {
        auto conn = db::Connection::open(db_path.string());
        EXPECT_TRUE(conn);
        EXPECT_TRUE(db::init_db(*conn));
        return std::move(*conn);
    }

    // An asset with two files and a cover on disk.
    std::string add(db::Connection& conn, const std::string& name, const std::string& tags,
                    const std::vector<std::string>& categories) const {
        // Each asset gets a fresh v4 UUID as its id, two files under assets/<id>/ that each hold
        // their own relative path, and one cover with its own UUID.
        const std::string id = new_uuid_v4();
        const std::vector<std::string> files = {"assets/" + id + "/a.obj", "assets/" + id + "/b.png"};
        const std::vector<std::string> covers = {"covers/cover_" + new_uuid_v4() + ".jpg"};
        for (const auto& rel : files) {
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel) << rel;
        }
        fs::create_directories(root / "covers");
        std::ofstream(root / covers[0]) << "jpeg";
        EXPECT_TRUE(db::insert_asset(conn, id, name, tags, files, covers, categories));
        return id;
    }
};

// Reads every asset as id → "tags | categories" through its own raw connection, so checks see only
// what is committed to the file. The 5000 ms busy timeout waits out another writer.
std::map<std::string, std::string> rows(const fs::path& db_path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, tags || ' | ' || categories FROM assets", -1, &stmt, nullptr);
    std::map<std::string, std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

TEST(BulkEdit, ChangesTagsAndCategoriesOfEveryAssetAskedAndTheListingFollows) {
    Library lib;
    auto conn = lib.open();
    const std::string a = lib.add(conn, "A", "wood, kit", {"3d"});
    const std::string b = lib.add(conn, "B", "kit", {});
    const std::string c = lib.add(conn, "C", "other", {"image"});
    // The missing id is counted as unchanged, not failed: two changed and one unchanged.
    const std::vector<std::string> ids = {a, b, "no-such-asset"};
    Edit edit;
    edit.add_tags = {"Imported"};
    edit.remove_tags = {"KIT"};
    edit.set_category = "audio";
    edit.unset_category = "3d";
    std::vector<Progress> seen;
    // Every progress report is recorded; the last one has done = 3, one for each id asked, the
    // missing one included.
    const auto summary = edit_assets(conn, ids, edit, {[&](const Progress& p) { seen.push_back(p); }, nullptr});
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->changed, 2u);
    EXPECT_EQ(summary->unchanged, 1u);
    EXPECT_TRUE(summary->failed.empty());
    EXPECT_EQ(seen.back().done, 3u);
    // "KIT" removes "kit" regardless of case, "Imported" is appended, and "3d" is swapped for
    // "audio". C was not asked for, so it is untouched.
    EXPECT_EQ(rows(lib.db_path), (std::map<std::string, std::string>{
                                     {a, "wood, Imported | audio"}, {b, "Imported | audio"}, {c, "other | image"}}));
    const auto audio = db::list_assets(conn, 1, 48, std::string(), std::string("audio"));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->total, 2);
    const auto kit = db::list_assets(conn, 1, 48, std::string("kit"), std::nullopt);
    ASSERT_TRUE(kit);
    EXPECT_EQ(kit->total, 0);
    // The lowercase search "imported" still finds both edited assets.
    const auto matching = matching_ids(conn, "imported", std::nullopt);
    ASSERT_TRUE(matching);
    EXPECT_EQ(matching->size(), 2u);
}

// A job changes its connection's settings while it runs (and copies the log
// back itself, between batches): afterwards they are as they were, and the
// connection's own commits copy the log back again.
TEST(BulkJobs, LeaveTheConnectionsSettingsAndCheckpointsAsTheyWere) {
    Library lib;
    auto conn = lib.open();
    const std::string a = lib.add(conn, "A", "kit", {});
    const std::string b = lib.add(conn, "B", "kit", {});
    auto pragma = [&](const char* name) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(conn.handle(), (std::string("PRAGMA ") + name).c_str(), -1, &stmt,
                           nullptr);
        const std::int64_t value =
            sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return value;
    };
    // A non-default value of 5 pages, so restoring the setting is visible and not just the default
    // coming back.
    ASSERT_EQ(
        sqlite3_exec(conn.handle(), "PRAGMA wal_autocheckpoint = 5", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const char* names[] = {"synchronous", "cache_size", "temp_store", "wal_autocheckpoint",
                           "journal_mode"};
    std::map<std::string, std::int64_t> before;
    // Snapshot of the five settings; each must read the same after both jobs.
    for (const char* name : names) before[name] = pragma(name);
    Edit edit;
    edit.add_tags = {"more"};
    ASSERT_TRUE(edit_assets(conn, std::vector<std::string>{a, b}, edit));
    ASSERT_TRUE(delete_assets(conn, lib.root.string(), std::vector<std::string>{b}));
    for (const char* name : names) EXPECT_EQ(pragma(name), before[name]) << name;

    // Commits of a few pages each: with the log copied back every 5 pages it
    // never grows past a few commits' worth.
    ASSERT_EQ(
        sqlite3_exec(conn.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    for (int i = 0; i < 60; ++i) {
        const std::string sql =
            "UPDATE assets SET tags = 'tag " + std::to_string(i) + "' WHERE id = '" + a + "'";
        ASSERT_EQ(sqlite3_exec(conn.handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // With checkpoints every 5 pages back in force, 60 small commits must leave the log under 30
    // pages.
    const auto log = fs::file_size(lib.db_path.string() + "-wal");
    EXPECT_LT(log, static_cast<std::uintmax_t>(30 * pragma("page_size"))) << log;
}

TEST(BulkDelete, TakesEachRowThenItsFilesAndCovers) {
    Library lib;
    auto conn = lib.open();
    const std::string a = lib.add(conn, "A", "t", {});
    const std::string b = lib.add(conn, "B", "t", {});
    const std::string keep = lib.add(conn, "Keep", "t", {});
    // "gone-already" has no row and is counted as unchanged.
    const std::vector<std::string> ids = {a, b, "gone-already"};
    const auto summary = delete_assets(conn, lib.root.string(), ids);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->changed, 2u);
    EXPECT_EQ(summary->unchanged, 1u);
    EXPECT_EQ(rows(lib.db_path).size(), 1u);
    EXPECT_FALSE(fs::exists(lib.root / "assets" / a));
    EXPECT_TRUE(fs::exists(lib.root / "assets" / keep / "a.obj"));
    std::size_t covers = 0;
    // Of the three covers, only Keep's remains.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(lib.root / "covers")) ++covers;
    EXPECT_EQ(covers, 1u);
    // A completed delete leaves nothing in the kvo-db/jobs folder.
    EXPECT_TRUE(fs::is_empty(lib.root / "kvo-db" / "jobs"));
}

// Number of kill rounds: KVO_BULK_KILLS when set and not empty, otherwise 30.
int kills_wanted() {
    const char* text = std::getenv("KVO_BULK_KILLS");
    return text && *text ? std::atoi(text) : 30;
}

// Edits killed at random: every asset has its tags and categories as before
// the edit or as after it, never a mix.
TEST(BulkCrash, EditsKilledAtRandomLeaveEachAssetAsBeforeOrAsAfter) {
    Library lib;
    std::vector<std::string> ids;
    {
        auto conn = lib.open();
        // 400 assets, each with the tags "kit" and a unique nN, and the category "3d".
        for (int i = 0; i < 400; ++i) ids.push_back(lib.add(conn, "A" + std::to_string(i), "kit, n" + std::to_string(i), {"3d"}));
    }
    std::mt19937 rng(std::random_device{}());
    for (int round = 0; round < kills_wanted(); ++round) {
        const auto before = rows(lib.db_path);
        // Even rounds add "marked" and "audio", and odd rounds remove them again. Each round
        // compares against the rows read at its own start.
        const bool forward = round % 2 == 0;
        Edit edit;
        (forward ? edit.add_tags : edit.remove_tags) = {"marked"};
        if (forward) edit.set_category = "audio";
        else edit.unset_category = "audio";
        // The edit runs inside kill_after_reports, with each progress report wired to its report
        // callback. The two random draws, one from 1 to 6 and one from 0 to 3000, are its other
        // arguments.
        kvo::test::kill_after_reports(
            [&](const std::function<void()>& report) {
                auto conn = lib.open();
                (void)edit_assets(conn, ids, edit, {[&](const Progress&) { report(); }, nullptr});
            },
            std::uniform_int_distribution<int>(1, 6)(rng), std::uniform_int_distribution<int>(0, 3000)(rng));
        const auto after = rows(lib.db_path);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [id, now] : after) {
            const std::string& was = before.at(id);
            const std::string tags = was.substr(0, was.find(" | "));
            // The expected "after" for each asset comes from its "before". Forward, "kit, n7 | 3d"
            // becomes "kit, n7, marked | 3d,audio". Backward, a trailing ", marked" (8 characters)
            // is dropped and the category goes back to "3d".
            const std::string done =
                forward ? (tags.find("marked") == std::string::npos ? tags + ", marked" : tags) + " | 3d,audio"
                        : (tags.ends_with(", marked") ? tags.substr(0, tags.size() - 8) : tags) + " | 3d";
            ASSERT_TRUE(now == was || now == done) << "round " << round << ": " << was << " became " << now;
        }
    }
}

// Deletes killed at random, then the recovery the next start runs: each
// asset keeps its row and every file, or has neither.
TEST(BulkCrash, DeletesKilledAtRandomLeaveEachAssetWholeOrGone) {
    Library lib;
    std::vector<std::string> ids;
    {
        auto conn = lib.open();
        // Thirty assets are made per round, so each round deletes a batch that no earlier round
        // touched.
        for (int i = 0; i < 30 * kills_wanted(); ++i) ids.push_back(lib.add(conn, "D" + std::to_string(i), "t", {}));
    }
    std::mt19937 rng(std::random_device{}());
    for (int round = 0; round < kills_wanted(); ++round) {
        // Round r takes ids 30r up to 30r+29.
        const std::vector<std::string> batch(ids.begin() + round * 30, ids.begin() + round * 30 + 30);
        kvo::test::kill_after_reports(
            [&](const std::function<void()>& report) {
                auto conn = lib.open();
                (void)delete_assets(conn, lib.root.string(), batch, {[&](const Progress&) { report(); }, nullptr});
            },
            std::uniform_int_distribution<int>(1, 25)(rng), std::uniform_int_distribution<int>(0, 2000)(rng));
        auto conn = lib.open();
        // Recovery runs on a new connection, as the next start would, before anything is checked.
        ASSERT_TRUE(recover_interrupted_deletes(conn, lib.root.string()));
        const auto present = rows(lib.db_path);
        for (const auto& id : batch) {
            const bool row = present.contains(id);
            const bool a = fs::exists(lib.root / "assets" / id / "a.obj");
            const bool b = fs::exists(lib.root / "assets" / id / "b.png");
            // Each id must have its row and both files, or none of the three.
            ASSERT_TRUE(row ? a && b : !a && !b) << "round " << round << ": row " << row << ", files " << a << b;
        }
        // After recovery, no job record is left behind in kvo-db/jobs.
        ASSERT_TRUE(fs::is_empty(lib.root / "kvo-db" / "jobs")) << "round " << round;
    }
}

}  // namespace
}  // namespace kvo::bulk
