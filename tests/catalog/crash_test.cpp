// The catalogue under crashes and full disks, on a real library.
//
// A writer process (crash_writer.cpp) makes random changes through the
// command dispatcher and is killed with SIGKILL at random moments, hundreds
// of times; after each kill the catalogue must pass SQLite's integrity check
// and our invariants, and the next writer must be able to open it. Then
// writes run against a file size limit until one fails: the failure must be
// reported as such, every change reported done must be there, and the
// catalogue must stay intact and usable.
//
// KVO_CRASH_KILLS (default 300) and KVO_CRASH_SECONDS (default 80) bound the
// kill loop, whichever comes first; KVO_CRASH_SEED repeats a run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/catalog/server.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What is wrong with the catalogue file, or nothing.
std::vector<std::string> check_catalogue(const fs::path& db_path) {
    std::vector<std::string> problems;
    sqlite3* db = nullptr;
    // Read-write, so that SQLite can recover what the killed writer left in
    // the write-ahead log.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problems.push_back(std::string("open: ") + sqlite3_errmsg(db));
        sqlite3_close(db);
        return problems;
    }
    sqlite3_busy_timeout(db, 5000);
    auto rows = [&](const char* sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            problems.push_back(std::string(sql) + ": " + sqlite3_errmsg(db));
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    };
    const auto integrity = rows("PRAGMA integrity_check");
    if (integrity != std::vector<std::string>{"ok"})
        problems.push_back("integrity_check: " + (integrity.empty() ? "" : integrity.front()));
    const char* invariants[][2] = {
        {"main path is not the lowest file",
         "SELECT a.id FROM assets a WHERE EXISTS (SELECT 1 FROM asset_files f WHERE f.asset_id = "
         "a.id) AND a.asset_rel_path IS NOT (SELECT f.rel_path FROM asset_files f WHERE "
         "f.asset_id = a.id ORDER BY f.position LIMIT 1)"},
        {"cover is not the lowest image",
         "SELECT a.id FROM assets a WHERE EXISTS (SELECT 1 FROM asset_images i WHERE i.asset_id "
         "= a.id) AND a.cover_rel_path IS NOT (SELECT i.rel_path FROM asset_images i WHERE "
         "i.asset_id = a.id ORDER BY i.position LIMIT 1)"},
        {"file row without its asset",
         "SELECT id FROM asset_files WHERE asset_id NOT IN (SELECT id FROM assets)"},
        {"image row without its asset",
         "SELECT id FROM asset_images WHERE asset_id NOT IN (SELECT id FROM assets)"},
    };
    for (const auto& [what, sql] : invariants)
        if (const auto bad = rows(sql); !bad.empty())
            problems.push_back(std::string(what) + ": " + bad.front() + " (" +
                               std::to_string(bad.size()) + " in all)");
    sqlite3_close(db);
    return problems;
}

struct Writer {
    pid_t pid = -1;
    int out = -1;  // its progress bytes
};

Writer start_writer(const fs::path& library, unsigned long long seed) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl(KVO_CRASH_WRITER, KVO_CRASH_WRITER, library.c_str(), std::to_string(seed).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Reads progress bytes until `want` have come or the writer stops.
unsigned long long read_progress(int fd, unsigned long long want) {
    unsigned long long got = 0;
    char buf[4096];
    while (got < want) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<unsigned long long>(n);
    }
    return got;
}

TEST(CatalogueCrash, WritersKilledAtRandomLeaveAnIntactUsableCatalogue) {
    TempDir library("kvo-crash");
    const fs::path db = library.path() / "kvo-db" / "lumbrel.sqlite";
    const unsigned long long kills_wanted = env_number("KVO_CRASH_KILLS", 300);
    const auto budget = std::chrono::seconds(env_number("KVO_CRASH_SECONDS", 80));
    const unsigned long long seed = env_number("KVO_CRASH_SEED", std::random_device{}());
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 300'000);

    unsigned long long kills = 0, integrity_failures = 0, invariant_failures = 0, unusable = 0,
                       changes = 0;
    const auto start = std::chrono::steady_clock::now();
    while (kills < kills_wanted && std::chrono::steady_clock::now() - start < budget) {
        Writer w = start_writer(library.path(), seed + kills);
        ASSERT_GT(w.pid, 0);
        // The first writer fills the catalogue before it is killed; the others
        // die at any moment, also while opening it.
        if (kills == 0)
            changes += read_progress(w.out, 400);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(w.pid, SIGKILL);
        changes += read_progress(w.out, ~0ULL);
        ::close(w.out);
        int status = 0;
        ::waitpid(w.pid, &status, 0);
        ++kills;
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            ++unusable;
            ADD_FAILURE() << "writer " << kills << " ended by itself with status " << status;
        }
        for (const std::string& problem : check_catalogue(db)) {
            (problem.starts_with("integrity") || problem.starts_with("open")
                 ? integrity_failures
                 : invariant_failures)++;
            ADD_FAILURE() << "after kill " << kills << " (seed " << seed << "): " << problem;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "crash loop: seed %llu, %llu kills in %.1f s, %llu confirmed changes, %llu "
        "integrity failures, %llu invariant failures, %llu unusable\n",
        seed, kills, seconds, changes, integrity_failures, invariant_failures, unusable);
    EXPECT_GE(changes, 400u) << "the writers changed nothing";
    EXPECT_GE(kills, std::min<unsigned long long>(kills_wanted, 50));
}

// Creates through the dispatcher until one fails; writes "+<id>\n" for each
// one that succeeded and "!<message>\n" for the failure.
[[noreturn]] void create_until_failure(const fs::path& library, int out, rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    auto state = server::make_in_memory_state();
    if (!state) ::_exit(2);
    auto opened =
        dispatch::dispatch("select_library_database", {{"rootDir", library.string()}}, **state);
    if (!opened) ::_exit(3);
    const rlimit fsize{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(4);
    const std::string padding(2000, 'x');
    for (int i = 0; i < 1'000'000; ++i) {
        const std::string id = "full-" + std::to_string(limit) + "-" + std::to_string(i);
        const auto answer = dispatch::dispatch(
            "create_catalog_asset",
            {{"input",
              {{"id", id},
               {"name", "Asset " + id},
               {"tags", padding},
               {"asset_rel_paths",
                Json::array({"assets/" + id + "/a.bin", "assets/" + id + "/b.bin"})},
               {"cover_rel_paths", Json::array({"covers/cover_" + id + ".jpg"})},
               {"categories", Json::array({"3d"})}}}},
            **state);
        const std::string line = answer ? "+" + id + "\n" : "!" + answer.error().message + "\n";
        (void)::write(out, line.data(), line.size());
        if (!answer) ::_exit(0);
    }
    ::_exit(5);
}

TEST(CatalogueCrash, AFullDiskFailsTheWriteAndKeepsTheCatalogueIntactAndUsable) {
    TempDir library("kvo-full");
    const fs::path db = library.path() / "kvo-db" / "lumbrel.sqlite";
    {
        auto state = server::make_in_memory_state();
        ASSERT_TRUE(state);
        ASSERT_TRUE(
            dispatch::dispatch("select_library_database", {{"rootDir", library.str()}}, **state));
    }
    // Room for a little more than the files hold now.
    rlim_t largest = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(db.string() + suffix, ec);
        if (!ec) largest = std::max<rlim_t>(largest, size);
    }
    for (const rlim_t limit : {largest + 64 * 1024, largest + 1024 * 1024}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            create_until_failure(library.path(), fds[1], limit);
        }
        ::close(fds[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;

        std::vector<std::string> created;
        std::string failure;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.starts_with("+")) created.push_back(line.substr(1));
            if (line.starts_with("!")) failure = line.substr(1);
            at = end + 1;
        }
        EXPECT_FALSE(failure.empty()) << "the failing write was reported as done";
        std::printf("full disk at %llu bytes: %zu creates, then \"%s\"\n",
                    static_cast<unsigned long long>(limit), created.size(), failure.c_str());

        for (const std::string& problem : check_catalogue(db)) ADD_FAILURE() << problem;
        // Every create reported done is there, and the catalogue takes more.
        auto state = server::make_in_memory_state();
        ASSERT_TRUE(state);
        ASSERT_TRUE(
            dispatch::dispatch("select_library_database", {{"rootDir", library.str()}}, **state));
        for (const std::string& id : created) {
            const auto files = dispatch::dispatch("list_catalog_files", {{"assetId", id}}, **state);
            ASSERT_TRUE(files);
            EXPECT_EQ(files->size(), 2u) << id;
        }
        const auto more =
            dispatch::dispatch("create_catalog_asset",
                               {{"input",
                                 {{"id", "after-" + std::to_string(limit)},
                                  {"name", "After"},
                                  {"tags", ""},
                                  {"asset_rel_paths", Json::array({"assets/after/a.bin"})},
                                  {"cover_rel_paths", Json::array()},
                                  {"categories", Json::array()}}}},
                               **state);
        EXPECT_TRUE(more) << more.error().message;
    }
}

}  // namespace
}  // namespace kvo::test
