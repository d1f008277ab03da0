// Choosing a library's database: the five failures, the swap, and what a
// failed selection leaves in place.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "embedded_server.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/server.hpp"
#include "support.hpp"

namespace kvo::embedded_server {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Fixture: each test gets a fresh AppState whose connection starts on an in-memory catalogue, plus
// a temporary folder under which library roots are made. select then swaps that state's connection
// over to a library's database.
class Selection : public ::testing::Test {
  protected:
    // Holds every library root a test makes; the fixture removes it together with everything
    // inside.
    TempDir dir;
    std::shared_ptr<server::AppState> state;

    // ASSERT inside SetUp stops the test before its body runs, so no test reaches a null state.
    void SetUp() override {
        auto made = server::make_in_memory_state();
        ASSERT_TRUE(made) << made.error().message;
        state = *made;
    }

    // Creates the folder if needed and returns its path as text; root("lib") gives <tmp>/lib.
    std::string root(const std::string& name) {
        fs::create_directories(dir.path() / name);
        return (dir.path() / name).string();
    }

    Result<std::string> select(const std::string& r) { return select_library_database(*state, r); }

    // Lists up to 200 ids, page 1 with no search and no category, through whatever connection the
    // state holds now. A poisoned lock or a failing query comes back as the error.
    Result<std::vector<std::string>> ids() {
        return state->with_connection([](db::Connection& conn) -> Result<std::vector<std::string>> {
            auto page = KVO_TRY(db::list_assets(conn, 1, 200, std::nullopt, std::nullopt));
            std::vector<std::string> out;
            for (const auto& row : page.items) out.push_back(row.id);
            return out;
        });
    }

    // Stores one asset, named after its id, with one model file, one cover and the "3d" category,
    // on the state's current connection.
    Result<db::AssetRow> insert(const std::string& id) {
        return state->with_connection([&](db::Connection& conn) {
            return db::insert_asset(conn, id, id, "", {"assets/" + id + "/m.obj"},
                                    {"covers/" + id + ".jpg"}, {"3d"});
        });
    }

    // Selects `r` and stores one asset in it.
    void library_with(const std::string& r, const std::string& id) {
        auto path = select(r);
        ASSERT_TRUE(path) << path.error().message;
        ASSERT_TRUE(insert(id));
    }

    // Only the prefix is compared, since the system's own reason follows it and differs between
    // machines.
    void expect_failure(const Result<std::string>& result, const std::string& prefix) {
        ASSERT_FALSE(result) << "selected " << result.value_or("");
        EXPECT_EQ(result.error().message.substr(0, prefix.size()), prefix)
            << result.error().message;
    }
};

TEST_F(Selection, NewRootGetsFolderAndEmptyCatalogue) {
    ASSERT_TRUE(insert("in-memory"));
    const std::string r = root("lib");
    auto path = select(r);
    ASSERT_TRUE(path) << path.error().message;
    // The database always sits at kvo-db/lumbrel.sqlite under the chosen root.
    EXPECT_EQ(*path, r + "/kvo-db/lumbrel.sqlite");
    EXPECT_TRUE(fs::is_regular_file(*path));
    // Whatever went into the in-memory catalogue is gone.
    EXPECT_EQ(ids().value(), std::vector<std::string>{});

    // The asset lands in the file itself: a separate raw connection sees it, and the file is in
    // WAL journal mode.
    ASSERT_TRUE(insert("a1"));
    auto raw = test::open_or_die(*path);
    EXPECT_EQ(test::query_texts(raw, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(test::query_texts(raw, "SELECT id FROM assets"), std::vector<std::string>{"a1"});
}

TEST_F(Selection, SameRootTwiceAndTrailingSeparator) {
    const std::string r = root("lib");
    library_with(r, "a1");
    // With a trailing separator the same path comes back, with no doubled slash, and the library's
    // asset is still there.
    auto again = select(r + "/");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, r + "/kvo-db/lumbrel.sqlite");
    EXPECT_EQ(ids().value(), std::vector<std::string>{"a1"});
    ASSERT_TRUE(select(r));
    EXPECT_EQ(ids().value(), std::vector<std::string>{"a1"});
}

TEST_F(Selection, FollowsSymbolicLinks) {
    const std::string r = root("real");
    fs::create_directory_symlink(r, dir.path() / "link");
    auto path = select((dir.path() / "link").string());
    ASSERT_TRUE(path) << path.error().message;
    // The kvo-db folder is made inside the link's target.
    EXPECT_TRUE(fs::exists(fs::path(r) / "kvo-db" / "lumbrel.sqlite"));
}

TEST_F(Selection, RootThatIsNoFolderCreatesNothing) {
    library_with(root("lib"), "kept");
    std::ofstream(dir.path() / "plain-file") << "x";
    const std::string existing = root("empty");
    // Every case must fail before anything is made: a missing folder, a missing nested folder, a
    // plain file, an empty string, and a path cut short by a NUL.
    const std::string cases[] = {
        (dir.path() / "missing").string(),    (dir.path() / "missing" / "deeper").string(),
        (dir.path() / "plain-file").string(), "",
        existing + std::string("\0/x", 3),  // a NUL: would otherwise name `existing`
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r);
        auto result = select(r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "La carpeta seleccionada no existe");
    }
    // Even the nested missing path created nothing, and the real folder named before the NUL stays
    // empty.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(existing));
    // The library open before stays in use.
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

TEST_F(Selection, DatabaseFolderThatCannotBeMade) {
    library_with(root("lib"), "kept");
    const std::string r = root("blocked");
    // A plain file named kvo-db stands where the folder must be made.
    std::ofstream(fs::path(r) / "kvo-db") << "a file where the folder should be";
    auto result = select(r);
    expect_failure(result, "No pude crear kvo-db: ");
    // The message goes on past the prefix with the system's reason.
    EXPECT_GT(result.error().message.size(), std::string("No pude crear kvo-db: ").size());
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

TEST_F(Selection, FileThatIsNotADatabase) {
    library_with(root("lib"), "kept");
    const std::string r = root("junk");
    fs::create_directories(fs::path(r) / "kvo-db");
    // 4096 bytes of 'j' take the database's place, so initialisation fails and SQLite's own
    // message ends the text.
    std::ofstream(fs::path(r) / "kvo-db" / "lumbrel.sqlite") << std::string(4096, 'j');
    auto result = select(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No pude inicializar la base: file is not a database");
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

TEST_F(Selection, OldFormatLibraryIsUpgradedOnSelection) {
    const std::string r = root("old");
    fs::create_directories(fs::path(r) / "kvo-db");
    const std::string db_path = r + "/kvo-db/lumbrel.sqlite";
    test::create_old_format(db_path);
    {
        auto raw = test::open_or_die(db_path);
        test::exec_sql(raw,
                       "INSERT INTO assets VALUES ('o', 'n', 't', 'assets/o/a.glb', "
                       "'covers/o.jpg', '1600000000')");
    }
    // The second selection opens a file that is already upgraded and must also succeed.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(select(r));
    auto files = state->with_connection(
        [](db::Connection& conn) { return db::list_asset_files(conn, "o"); });
    ASSERT_TRUE(files);
    // After the upgrade, the old row has one file entry and is listed when filtering by category
    // "3d".
    EXPECT_EQ(files->size(), 1u);
    auto page = state->with_connection(
        [](db::Connection& conn) { return db::list_assets(conn, 1, 10, std::nullopt, "3d"); });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 1);
}

TEST_F(Selection, PoisonedLockRefusesTheSwap) {
    library_with(root("lib"), "kept");
    // An exception escaping with_connection poisons the state's lock. From then on, both a
    // selection and a plain read refuse with the same message.
    EXPECT_THROW(state->with_connection(
                     [](db::Connection&) -> Result<void> { throw std::logic_error("fault"); }),
                 std::logic_error);
    auto result = select(root("other"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "database lock poisoned");
    EXPECT_EQ(ids().error().message, "database lock poisoned");
}

TEST_F(Selection, PathThatIsNotUtf8ComesBackWithReplacementCharacters) {
    const std::string r = root(std::string("lib-\xff\xfe-x"));
    auto path = select(r);
    ASSERT_TRUE(path) << path.error().message;
    // In the returned path, each of the bytes 0xFF and 0xFE becomes U+FFFD, while the folder on
    // disk keeps its raw bytes.
    EXPECT_EQ(*path, (dir.path() / "lib-\uFFFD\uFFFD-x/kvo-db/lumbrel.sqlite").string());
    EXPECT_TRUE(fs::exists(fs::path(r) / "kvo-db" / "lumbrel.sqlite"));
}

// Writing is refused by the file system itself (the immutable attribute; root
// ignores permission bits). A clear error, the previous state kept.
TEST_F(Selection, ReadOnlyFolders) {
    library_with(root("lib"), "kept");
    {
        const std::string r = root("ro-root");
        // The immutable flag is set on the root itself; where it cannot be set, the whole test is
        // skipped.
        test::ImmutableFlag ro(r);
        if (!ro.ok()) GTEST_SKIP() << "cannot make a folder read-only here: " << ro.why_not();
        auto result = select(r);
        expect_failure(result, "No pude crear kvo-db: ");
        EXPECT_NE(result.error().message.find("not permitted"), std::string::npos)
            << result.error().message;
    }
    {
        const std::string r = root("ro-db-folder");
        fs::create_directories(fs::path(r) / "kvo-db");
        // Here kvo-db already exists but is immutable, so the folder step passes and SQLite cannot
        // create the file inside it.
        test::ImmutableFlag ro(fs::path(r) / "kvo-db");
        ASSERT_TRUE(ro.ok());
        auto result = select(r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "No pude abrir lumbrel.sqlite: unable to open database file");
    }
    // Neither failure moved the state off the "lib" library.
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

TEST_F(Selection, ReadOnlyDatabaseFile) {
    const std::string old_root = root("old-ro");
    const std::string old_db = old_root + "/kvo-db/lumbrel.sqlite";
    fs::create_directories(fs::path(old_root) / "kvo-db");
    test::create_old_format(old_db);
    const std::string cur_root = root("cur-ro");
    library_with(cur_root, "kept");
    library_with(root("elsewhere"), "other");  // closes the connection to cur-ro

    // Both database files are made immutable only once the state no longer holds a connection to
    // either.
    test::ImmutableFlag old_ro(old_db);
    if (!old_ro.ok()) GTEST_SKIP() << "cannot make a file read-only here: " << old_ro.why_not();
    test::ImmutableFlag cur_ro(cur_root + "/kvo-db/lumbrel.sqlite");
    ASSERT_TRUE(cur_ro.ok());

    // An old catalogue that needs upgrading cannot be opened.
    auto old_result = select(old_root);
    // The old-format file needs writes to be upgraded, so initialisation fails, and "elsewhere"
    // stays selected.
    expect_failure(old_result, "No pude inicializar la base: ");
    EXPECT_EQ(ids().value(), std::vector<std::string>{"other"});

    // A current one (nothing to upgrade or back-fill) opens for reading; a write
    // fails cleanly and loses nothing.
    auto cur = select(cur_root);
    ASSERT_TRUE(cur) << cur.error().message;
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
    auto written = insert("new");
    ASSERT_FALSE(written);
    // Only the low 8 bits are compared, so any extended read-only code counts as SQLITE_READONLY.
    EXPECT_EQ(written.error().code & 0xff, SQLITE_READONLY) << written.error().message;
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

// Another process holding the write lock: SQLite's busy error once the 5 s
// busy timeout has passed, and the catalogue as it was.
TEST_F(Selection, DatabaseLockedByAnotherConnection) {
    const std::string r = root("locked");
    library_with(r, "kept");
    const std::string other_root = root("other");
    library_with(other_root, "other");

    sqlite3* holder = nullptr;
    // A raw connection outside the state takes the write lock on the locked library's file with
    // BEGIN EXCLUSIVE.
    ASSERT_EQ(sqlite3_open((r + "/kvo-db/lumbrel.sqlite").c_str(), &holder), SQLITE_OK);
    test::exec_sql(holder, "BEGIN EXCLUSIVE");

    auto result = select(r);
    ASSERT_FALSE(result);
    // The selection waits out the busy timeout, then fails, and "other" stays selected.
    EXPECT_EQ(result.error().message, "No pude inicializar la base: database is locked");
    EXPECT_EQ(ids().value(), std::vector<std::string>{"other"});

    test::exec_sql(holder, "COMMIT");
    // Once the holder commits, the same root can be selected.
    ASSERT_TRUE(select(r));
    test::exec_sql(holder, "BEGIN EXCLUSIVE");
    // With the lock taken again, a write through the state fails with exactly SQLITE_BUSY.
    auto written = insert("blocked");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, SQLITE_BUSY);
    test::exec_sql(holder, "ROLLBACK");
    sqlite3_close(holder);
    // After the holder rolls back and closes, "kept" is the only asset; "blocked" was never
    // stored.
    EXPECT_EQ(ids().value(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace kvo::embedded_server
