// Times the catalogue's listing and search against the same statements issued
// straight through the SQLite C API with ASCII LOWER(...) (the reference), in
// the same run and interleaved, and times init_db on an old-format library.
//
//   kvo_catalog_bench [--assets N] [--runs N] [--dir PATH] [--only listing|init]
//
// Prints medians in milliseconds and the ratio ours / reference.

#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/records.hpp"
#include "reference_listing.hpp"
#include "synthetic_library.hpp"
#include "upgrade_reference.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system clock cannot skew a sample.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy; an even count averages the two middle values, e.g. {1, 3, 5, 7} gives 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The reference: the listing's plain statements on its own connection.
struct Reference {
    // Its own connection to the same file, opened in listing and closed at its end.
    sqlite3* db = nullptr;

    std::int64_t list(std::int64_t page, std::int64_t page_size, const std::string& where,
                      const std::vector<std::string>& values, kvo::db::AssetsPage& out) {
        // The return value is stored and printed as the reference's hit count.
        return reference_list(db, page, page_size, where, values, out);
    }
};

// One benchmark case: the arguments given to list_assets, and the same filter written out as the
// reference's where clause with its bound values, which must select the same rows.
struct Query {
    std::string label;
    std::int64_t page;
    std::optional<std::string> search;  // as typed
    std::optional<std::string> type;
    std::string ref_where;  // the reference's where clause
    std::vector<std::string> ref_values;
};

// Per-query samples of both sides in milliseconds, and the totals each found, printed side by side
// so a mismatch shows.
struct Timing {
    std::vector<double> ours, ref;
    std::int64_t ours_total = 0, ref_total = 0;
};

void listing(const fs::path& dir, std::int64_t assets, int runs) {
    const std::string lib = (dir / "library.sqlite").string();
    std::printf("generating %lld assets ...\n", static_cast<long long>(assets));
    kvo::bench::write_synthetic_library(lib, assets, kvo::bench::Shape::Current);

    auto opened = kvo::db::Connection::open(lib);
    // init_db runs before any timing, so the timed listings measure queries only.
    if (!opened || !kvo::db::init_db(*opened)) die("cannot open the library");
    kvo::db::Connection& conn = *opened;
    Reference ref;
    if (sqlite3_open_v2(lib.c_str(), &ref.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        die("cannot open the reference connection");

    // Page number at 90 % of the rows with 48 per page: 100000 assets give 90000 / 48 = 1875. Tiny
    // libraries round to 0, hence the floor of 1.
    const std::int64_t deep_page = std::max<std::int64_t>(1, assets * 9 / 10 / 48);
    // The reference lower-cases the columns with SQLite's LOWER, so its bound terms are written in
    // lower case by hand.
    const std::string lower_where = "WHERE (LOWER(name) LIKE ? OR LOWER(tags) LIKE ?)";
    // Order matters: the summary below picks entries 3, 5 and 6 by index.
    const std::vector<Query> queries = {
        {"page 1 of 48, unfiltered", 1, std::nullopt, std::nullopt, "", {}},
        {"deep page (90 % offset)", deep_page, std::nullopt, std::nullopt, "", {}},
        {"type filter image",
         1,
         std::nullopt,
         "image",
         "WHERE (',' || categories || ',') LIKE ?",
         {"%,image,%"}},
        {"search ASCII \"Stone\"", 1, "Stone", std::nullopt, lower_where, {"%stone%", "%stone%"}},
        {"search ASCII, no match", 1, "qqzx", std::nullopt, lower_where, {"%qqzx%", "%qqzx%"}},
        {"search non-ASCII \"ÖLFASS\"",
         1,
         "ÖLFASS",
         std::nullopt,
         lower_where,
         {"%ölfass%", "%ölfass%"}},
        // An ASCII term that finds the same assets as "ÖLFASS" does with the fold:
        // the fair reference for a non-ASCII search (same rows to count and page).
        {"search ASCII \"lfass\"", 1, "lfass", std::nullopt, lower_where, {"%lfass%", "%lfass%"}},
    };

    std::vector<Timing> timings(queries.size());
    kvo::db::AssetsPage sink;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const Query& query = queries[q];
        Timing& t = timings[q];
        auto ours = [&](bool keep) {
            auto start = Clock::now();
            auto page = kvo::db::list_assets(conn, query.page, 48, query.search, query.type);
            double ms = ms_since(start);
            if (!page) die(page.error().message);
            // Overwritten on every call, so the printed total is the last run's.
            t.ours_total = page->total;
            if (keep) t.ours.push_back(ms);
        };
        auto reference = [&](bool keep) {
            auto start = Clock::now();
            t.ref_total = ref.list(query.page, 48, query.ref_where, query.ref_values, sink);
            double ms = ms_since(start);
            if (keep) t.ref.push_back(ms);
        };
        ours(false);  // warm the page cache for both
        reference(false);
        // Cheap queries get more runs: their medians suffer most from a busy machine.
        const int n = query.search || query.type ? runs : runs * 5;
        for (int run = 0; run < n; ++run) {
            // Alternate which goes first, so neither always finds the cache warmer.
            if (run % 2) {
                ours(true);
                reference(true);
            } else {
                reference(true);
                ours(true);
            }
        }
    }

    std::printf("\n%lld assets, medians of %d runs (%d for unfiltered pages)\n",
                static_cast<long long>(assets), runs, runs * 5);
    std::printf("%-30s %10s %10s %7s %8s %8s\n", "query", "ours ms", "ref ms", "ratio", "ours hit",
                "ref hit");
    for (std::size_t q = 0; q < queries.size(); ++q) {
        // A ratio above 1 means ours was slower than the reference.
        const double ours = median(timings[q].ours), refm = median(timings[q].ref);
        std::printf("%-30s %10.2f %10.2f %7.2f %8lld %8lld\n", queries[q].label.c_str(), ours, refm,
                    ours / refm, static_cast<long long>(timings[q].ours_total),
                    static_cast<long long>(timings[q].ref_total));
    }
    // Entry 5 is ours searching "ÖLFASS" with the case fold. It is set against the reference's
    // ASCII searches: entry 3 ("Stone") and entry 6 ("lfass", the same hits).
    const double ours_fold = median(timings[5].ours);
    for (std::size_t q : {std::size_t{3}, std::size_t{6}}) {
        const double ref_ascii = median(timings[q].ref);
        std::printf("%-30s %10.2f %10.2f %7.2f   (ours \"ÖLFASS\" / reference %s)\n",
                    "non-ASCII vs ref ASCII", ours_fold, ref_ascii, ours_fold / ref_ascii,
                    queries[q].label.c_str());
    }
    // Closed only here; the reference connection stays open through every query.
    sqlite3_close(ref.db);
}

// CPU time of the whole process in milliseconds, so work on any of its threads counts.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void upgrade(const fs::path& dir, std::int64_t assets, int runs) {
    // The pristine file is generated once; every timed run upgrades a copy, because init_db
    // changes the file it opens.
    const std::string old_lib = (dir / "old.sqlite").string();
    const std::string pristine = (dir / "old-pristine.sqlite").string();
    std::printf(
        "\ninit_db on an old-format library of %lld assets (schema, column, three "
        "back-fills)\n",
        static_cast<long long>(assets));
    kvo::bench::write_synthetic_library(pristine, assets, kvo::bench::Shape::OldFormat);

    auto fresh_copy = [&] {
        // Removes the copy and any -wal or -shm file beside it before copying, so nothing from the
        // last run's connection comes along with the fresh copy.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(old_lib + suffix);
        fs::copy_file(pristine, old_lib, fs::copy_options::overwrite_existing);
    };
    std::vector<double> ours_wall, ours_cpu, ref_wall, ref_cpu;
    // Opening the connection is outside the timed span; only init_db is timed, on wall clock and
    // process CPU.
    auto ours = [&](bool report) {
        fresh_copy();
        auto old = kvo::db::Connection::open(old_lib);
        if (!old) die(old.error().message);
        const double cpu0 = cpu_ms();
        auto start = Clock::now();
        auto done = kvo::db::init_db(*old);
        const double wall0 = ms_since(start);
        if (!done) die(done.error().message);
        ours_wall.push_back(wall0);
        ours_cpu.push_back(cpu_ms() - cpu0);
        // Only the run asked to report goes on to count what the upgrade wrote.
        if (!report) return;
        sqlite3_stmt* s = nullptr;
        // Counts the rows in the file and image tables and the assets with categories set, showing
        // what the back-fills left.
        sqlite3_prepare_v2(old->handle(),
                           "SELECT (SELECT COUNT(*) FROM asset_files), (SELECT COUNT(*) FROM "
                           "asset_images), (SELECT COUNT(*) FROM assets WHERE categories != '')",
                           -1, &s, nullptr);
        sqlite3_step(s);
        std::printf("rows written: %lld file, %lld image, %lld categories\n",
                    static_cast<long long>(sqlite3_column_int64(s, 0)),
                    static_cast<long long>(sqlite3_column_int64(s, 1)),
                    static_cast<long long>(sqlite3_column_int64(s, 2)));
        sqlite3_finalize(s);
    };
    // The same upgrade through reference_upgrade on a plain sqlite3 handle; again the open is
    // outside the timed span.
    auto reference = [&] {
        fresh_copy();
        sqlite3* db = nullptr;
        if (sqlite3_open(old_lib.c_str(), &db) != SQLITE_OK) die("reference open");
        double cpu0 = cpu_ms();
        auto start = Clock::now();
        kvo::bench::reference_upgrade(db);
        ref_wall.push_back(ms_since(start));
        ref_cpu.push_back(cpu_ms() - cpu0);
        sqlite3_close(db);
    };
    // Alternates the order as listing does. Run 1 is the first where ours goes first, and the one
    // that reports, so the counts are printed once.
    for (int run = 0; run < runs; ++run) {
        if (run % 2) {
            ours(run == 1);
            reference();
        } else {
            reference();
            ours(false);
        }
    }
    std::printf("medians of %d runs, interleaved\n%-30s %10s %10s %7s\n", runs, "init_db",
                "ours ms", "ref ms", "ratio");
    // Medians of the wall times; the 3000 ms target is only printed beside them, not checked.
    std::printf("%-30s %10.0f %10.0f %7.2f   (target: ours < 3000 ms)\n", "wall clock",
                median(ours_wall), median(ref_wall), median(ours_wall) / median(ref_wall));
    std::printf("%-30s %10.0f %10.0f %7.2f\n", "CPU time of the process", median(ours_cpu),
                median(ref_cpu), median(ours_cpu) / median(ref_cpu));
    // A second init_db on the upgraded file finds nothing to do.
    {
        // The timer starts after the open, so the figure is init_db alone on a file that a run has
        // already upgraded.
        auto again = kvo::db::Connection::open(old_lib);
        auto start = Clock::now();
        if (!again || !kvo::db::init_db(*again)) die("second init_db failed");
        std::printf("init_db again on the upgraded file: %.0f ms\n", ms_since(start));
    }
}

}  // namespace

// Defaults: 100000 assets, 21 runs, and a folder under the system temp directory. The upgrade part
// then gets max(3, 21 / 3) = 7 runs.
int main(int argc, char** argv) {
    std::int64_t assets = 100000;
    int runs = 21;
    fs::path dir = fs::temp_directory_path() / "kvo-catalog-bench";
    std::string only;
    // Options are read as flag-value pairs. An unknown flag stops with the usage text, and a last
    // flag with no value after it is ignored by the loop bound.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--assets"))
            assets = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else
            die("usage: kvo_catalog_bench [--assets N] [--runs N] [--dir PATH] "
                "[--only listing|init]");
    }
    // Made with its parents if missing; an existing folder is kept.
    fs::create_directories(dir);
    // --only init skips the listing and --only listing skips the upgrade; any other value runs
    // both.
    if (only != "init") listing(dir, assets, runs);
    if (only != "listing") upgrade(dir, assets, std::max(3, runs / 3));
    return 0;
}
