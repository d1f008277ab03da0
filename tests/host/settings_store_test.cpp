/*
 * Tests the settings stores against real files in a fresh temporary folder for each test, along
 * with the folder-making and atomic-write helpers beneath them. The fixture builds SettingsStores
 * on a data folder it does not create, and records every change callback as a path/key/value
 * object in changes_. Calling stores() a second time acts like a restart that reads the saved file
 * again. The cases cover missing, damaged, deeply nested and misplaced files, refused store names,
 * folder errors and their permissions, a write cut short by a file-size limit, and a writer killed
 * at random moments while it replaces the file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "atomic_file.hpp"
#include "kvo/host/settings_store.hpp"

namespace kvo::shell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    // Binary mode keeps the bytes exact, so the file can be compared byte for byte with an earlier
    // read.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A string_view carries its length, so bytes such as an embedded NUL are written as given.
void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Files in the folder other than the store files themselves.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "settings.json") out.push_back(e.path().filename());
    return out;
}

class SettingsStoreFiles : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests apart, and the folder
        // is removed first so files from a crashed run cannot leak in.
        root_ = fs::path(testing::TempDir()) /
                ("kvo-store-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // The data folder is two levels below root_ and is never made here, so tests can see
        // whether the store creates it.
        dir_ = root_ / "share" / "com.brackwell.kvo";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Every call makes new stores over the same folder, and the callback appends to changes_, so
    // the fixture must outlive the stores it hands out.
    SettingsStores stores() {
        return SettingsStores(dir_.string(), [this](const std::string& path, const std::string& key,
                                                    const Json& value) {
            changes_.push_back({{"path", path}, {"key", key}, {"value", value}});
        });
    }
    // Records a failure but still returns null, so the test can go on and report later checks too.
    static Json ok(Result<Json> r) {
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
        return r ? *r : Json();
    }
    static Json path() { return Json{{"path", "settings.json"}}; }
    static Json key(const char* k) { return Json{{"path", "settings.json"}, {"key", k}}; }
    static Json set(const char* k, Json v) {
        return Json{{"path", "settings.json"}, {"key", k}, {"value", std::move(v)}};
    }

    fs::path root_, dir_;
    std::vector<Json> changes_;
};

TEST_F(SettingsStoreFiles, AMissingFileOpensEmptyAndSavingCreatesTheFolder) {
    auto s = stores();
    EXPECT_EQ(ok(s.run("load", path())), Json());
    EXPECT_EQ(ok(s.run("length", path())), 0);
    EXPECT_EQ(ok(s.run("get", key("rootDir"))), Json());
    EXPECT_FALSE(fs::exists(dir_));  // reading writes nothing
    ok(s.run("set", set("rootDir", "/home/u/Librería")));
    ok(s.run("save", path()));
    EXPECT_EQ(Json::parse(slurp(dir_ / "settings.json")), (Json{{"rootDir", "/home/u/Librería"}}));
    // No bits for other users remain on the created folder.
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::others_all, fs::perms::none);
    // The save leaves no temporary file behind.
    EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(SettingsStoreFiles, OperationsChangeEventsAndAReopenedStoreKeepsSavedValues) {
    {
        auto s = stores();
        ok(s.run("set", set("rootDir", "/a")));
        ok(s.run("set", set("n", 2)));
        ok(s.run("set", set("rootDir", "/b")));
        EXPECT_EQ(ok(s.run("has", key("n"))), true);
        // Keys keep the order of insertion, not sorted order: "rootDir" stays first even after it
        // is set again to "/b".
        EXPECT_EQ(ok(s.run("keys", path())), Json::parse(R"(["rootDir","n"])"));
        EXPECT_EQ(ok(s.run("values", path())), Json::parse(R"(["/b",2])"));
        EXPECT_EQ(ok(s.run("entries", path())), Json::parse(R"([["rootDir","/b"],["n",2]])"));
        // delete answers whether a key was actually removed, so a second delete of the same key
        // gives false.
        EXPECT_EQ(ok(s.run("delete", key("n"))), true);
        EXPECT_EQ(ok(s.run("delete", key("n"))), false);
        EXPECT_EQ(ok(s.run("has", key("n"))), false);
        ok(s.run("save", path()));
        ok(s.run("set", set("unsaved", true)));  // never saved: gone after a restart
    }
    EXPECT_EQ(changes_.size(), 5u);  // three sets, one delete, the unsaved set
    // The fourth change is the delete, reported as a null value.
    EXPECT_EQ(changes_[3], (Json{{"path", "settings.json"}, {"key", "n"}, {"value", nullptr}}));

    auto again = stores();
    // The new stores read only the saved file, so "unsaved" is missing and one key remains.
    EXPECT_EQ(ok(again.run("get", key("rootDir"))), "/b");
    EXPECT_EQ(ok(again.run("length", path())), 1);
    changes_.clear();
    ok(again.run("clear", path()));
    EXPECT_EQ(ok(again.run("length", path())), 0);
    ASSERT_EQ(changes_.size(), 1u);
    // Clearing the one remaining key reports a single change with a null value.
    EXPECT_EQ(changes_[0]["value"], Json());
}

// The data folder cannot be made: the message names the folder that failed,
// the first one missing below what is there.
TEST_F(SettingsStoreFiles, AFolderThatCannotBeMadeIsNamed) {
    // A regular file named "file" blocks both cases below.
    fs::create_directories(root_);
    spit(root_ / "file", "x");
    struct Case {
        fs::path dir;
        std::string message;
    };
    // Below the file, "file/a" is the first folder that must be made and it fails as a folder
    // creation, while a path that is the file itself fails when it is opened as a folder.
    const Case cases[] = {
        {root_ / "file" / "a" / "b",
         "settings store: cannot create folder " + (root_ / "file" / "a").string() +
             ": Not a directory"},
        {root_ / "file", "settings store: cannot open folder " + (root_ / "file").string() +
                             ": Not a directory"},
    };
    for (const Case& c : cases) {
        const auto made = make_folders(c.dir.string());
        ASSERT_FALSE(made) << c.dir;
        EXPECT_EQ(made.error().message, c.message);
    }
    EXPECT_TRUE(make_folders((root_ / "x" / "y").string()));
    EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));
    // Every folder made this way gets owner-only permissions, which is 0700.
    EXPECT_EQ(fs::status(root_ / "x").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SettingsStoreFiles, ReloadReadsTheFileAgain) {
    auto s = stores();
    ok(s.run("set", set("rootDir", "/a")));
    ok(s.run("save", path()));
    // The file is changed behind the store's back.
    spit(dir_ / "settings.json", R"({"rootDir": "/changed", "extra": 1})");
    // The store keeps serving its in-memory copy until it is asked to reload.
    EXPECT_EQ(ok(s.run("get", key("rootDir"))), "/a");
    ok(s.run("reload", path()));
    EXPECT_EQ(ok(s.run("get", key("rootDir"))), "/changed");
    // After the reload, "extra" is present as well.
    EXPECT_EQ(ok(s.run("length", path())), 2);
}

// Combines the file fixture with a string parameter that holds the file's raw contents.
class DamagedSettingsFile : public SettingsStoreFiles,
                            public testing::WithParamInterface<std::string> {};

// Any content that does not parse as a JSON object opens as an empty store, and the next save
// overwrites it.
TEST_P(DamagedSettingsFile, OpensEmptyAndIsReplacedByTheNextSave) {
    fs::create_directories(dir_);
    spit(dir_ / "settings.json", GetParam());
    auto s = stores();
    EXPECT_EQ(ok(s.run("load", path())), Json());
    EXPECT_EQ(ok(s.run("length", path())), 0);
    EXPECT_EQ(ok(s.run("get", key("rootDir"))), Json());
    ok(s.run("set", set("rootDir", "/x")));
    ok(s.run("save", path()));
    EXPECT_EQ(Json::parse(slurp(dir_ / "settings.json")), (Json{{"rootDir", "/x"}}));
}

// The cases are empty, truncated, an array, scalars, trailing text after an object, and two
// strings of raw bytes; the explicit length 5 keeps the embedded NUL.
INSTANTIATE_TEST_SUITE_P(Contents, DamagedSettingsFile,
                         testing::Values("", "{", R"({"rootDir": )", "[1, 2]", R"(["rootDir"])",
                                         "42", "null", "true", R"("rootDir")",
                                         R"({"rootDir": "/a"} trailing)",
                                         std::string("\x00\xff\xfe{}", 5),
                                         std::string("{\"rootDir\": \"\xc3\x28\"}")));

// Parsing, copying or printing a value nested a million levels deep recurses
// once per level and ends the process on a full stack, at every start.
TEST_F(SettingsStoreFiles, AFileNestedTooDeeplyOpensEmpty) {
    fs::create_directories(dir_);
    constexpr std::size_t kLevels = 1'000'000;
    spit(dir_ / "settings.json",
         "{\"rootDir\": " + std::string(kLevels, '[') + std::string(kLevels, ']') + "}");
    auto s = stores();
    // Such a file opens empty instead of crashing the process.
    EXPECT_EQ(ok(s.run("length", path())), 0);
    ok(s.run("set", set("rootDir", "/x")));
    ok(s.run("save", path()));
    EXPECT_EQ(Json::parse(slurp(dir_ / "settings.json")), (Json{{"rootDir", "/x"}}));

    // A file written by the app itself, however deep its values may be made
    // through the bridge, still loads.
    spit(dir_ / "settings.json", "{\"k\": " + std::string(400, '[') + std::string(400, ']') + "}");
    // A reload answers null, and the 400-level value is kept as one key.
    EXPECT_EQ(ok(s.run("reload", path())), Json());
    EXPECT_EQ(ok(s.run("length", path())), 1);
}

TEST_F(SettingsStoreFiles, ADirectoryInPlaceOfTheFileOpensEmpty) {
    // A folder named settings.json stands where the file should be.
    fs::create_directories(dir_ / "settings.json");
    auto s = stores();
    EXPECT_EQ(ok(s.run("length", path())), 0);
    auto saved = s.run("save", path());
    EXPECT_FALSE(saved.has_value());  // cannot replace a folder: reported, not lost
}

TEST_F(SettingsStoreFiles, RefusesNamesThatAreNotPlainFileNames) {
    fs::create_directories(dir_);
    auto s = stores();
    // A "../../x" name would resolve to root_/x and a "../settings.json" name to the parent of the
    // data folder, which are the two places checked afterwards.
    for (const char* bad : {"../settings.json", "../../x", "..", ".", "", "sub/settings.json",
                            "/tmp/settings.json", "a\\b"}) {
        // Each bad name is tried on a read, a change and a write.
        for (const char* op : {"load", "set", "save"}) {
            auto r = s.run(op, Json{{"path", bad}, {"key", "k"}, {"value", 1}});
            EXPECT_FALSE(r.has_value()) << op << " " << bad;
        }
    }
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "settings.json"));
    EXPECT_FALSE(fs::exists(root_ / "x"));
    // Nothing at all was created in the data folder.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SettingsStoreFiles, AFailedWriteLeavesTheOldFileWhole) {
    auto s = stores();
    ok(s.run("set", set("rootDir", "/old")));
    ok(s.run("save", path()));
    const std::string before = slurp(dir_ / "settings.json");

    // The 64 KiB value makes the next save larger than the 4096-byte limit set below.
    ok(s.run("set", set("big", std::string(64 * 1024, 'x'))));
    // The file-size limit makes the write fail half-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
    // killing the test process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = s.run("save", path());
    // Both the limit and the handler are restored before any ASSERT, so a failing check cannot
    // leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.has_value());
    // The error message names the file that could not be written.
    EXPECT_NE(r.error().message.find("settings.json"), std::string::npos) << r.error().message;
    EXPECT_EQ(slurp(dir_ / "settings.json"), before);
    EXPECT_TRUE(leftovers(dir_).empty());
    ok(s.run("save", path()));  // and works again once there is room
    EXPECT_EQ(Json::parse(slurp(dir_ / "settings.json"))["big"].get<std::string>().size(),
              64u * 1024);
}

TEST_F(SettingsStoreFiles, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    const Json small = {{"rootDir", "/small"}};
    const Json large = {{"rootDir", "/large"}, {"pad", std::string(256 * 1024, 'p')}};
    // The file is seeded through the atomic helper itself, so it already holds a known value
    // before any writer is killed.
    ASSERT_TRUE(write_file_atomically(dir_.string(), "settings.json", small.dump()).has_value());

    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                // The writer alternates between the small and the 256 KiB value, so kills often
                // land in the middle of a long write.
                const Json& next = (i % 2) ? small : large;
                // _exit skips the test framework's cleanup in the child and gives a normal exit,
                // which the parent then reports as the writer failing on its own.
                if (!write_file_atomically(dir_.string(), "settings.json", next.dump())) _exit(3);
            }
        }
        // Each child gets 500 to 20499 microseconds before it is killed.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

        // Parsing with exceptions off turns a torn file into a discarded value that equals
        // neither, so the check fails instead of throwing.
        const Json now = Json::parse(slurp(dir_ / "settings.json"), nullptr, false);
        EXPECT_TRUE(now == small || now == large) << "round " << round;
    }
    // A killed writer may leave its temporary file; the store never reads it.
    auto s = stores();
    // After the last kill, the file still opens with at least its rootDir key.
    EXPECT_GE(ok(s.run("length", path())).get<int>(), 1);
}

}  // namespace
}  // namespace kvo::shell
