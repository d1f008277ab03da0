// The catalogue at a million assets: KVO's listing, search, type filter and
// opening against the stored format's own statements issued straight through
// the SQLite C API on the same file, and KVO's asset writes against the same
// operations without the listing additions; in the same run, interleaved.
// Prints medians in milliseconds, the ratio ours / reference, the totals each
// side found, the first opening's split, and the file size before and after
// the catalogue's additions.
//
//   kvo_large_bench --library PLAIN.sqlite --work DIR [--runs N] [--reuse 1]
//                   [--only TEXT] [--plain 0]
//
// KVO_BENCH_TRACE=MS in the environment lists the first opening's statements
// that took MS milliseconds or more in all.
//
// PLAIN.sqlite comes from kvo_make_library and is never changed; the run works
// on a copy in DIR. --reuse 1 keeps a copy already built in DIR (no first
// build is measured then); --only runs just the queries whose label holds TEXT
// ("open", "write an asset" for those parts); --plain 0 leaves out the plain side.

#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kvo/bulk/bulk.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/records.hpp"
#include "reference_listing.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The value at fraction `at` of the sorted runs (nearest rank).
double percentile(std::vector<double> v, double at) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(at * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        die(sql + ": " + (err ? err : ""));
}


std::uintmax_t file_size(const std::string& path) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        auto n = fs::file_size(path + suffix, ec);
        if (!ec) total += n;
    }
    return total;
}

struct Query {
    std::string label;
    std::int64_t page;  // 0: the last page
    std::optional<std::string> search;
    std::optional<std::string> type;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string plain, work;
    int runs = 11;
    bool reuse = false;
    bool with_plain = true;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--library"))
            plain = argv[i + 1];
        else if (!std::strcmp(argv[i], "--work"))
            work = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reuse"))
            reuse = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--plain"))
            with_plain = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    if (plain.empty() || work.empty())
        die("usage: kvo_large_bench --library PLAIN.sqlite --work DIR [--runs N]");
    fs::create_directories(work);
    const std::string lib = (fs::path(work) / "library.sqlite").string();
    reuse = reuse && fs::exists(lib);
    if (!reuse) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(lib + suffix);
        fs::copy_file(plain, lib);
    }
    const auto size_before = file_size(reuse ? plain : lib);

    // First opening: builds the additions.
    auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto opened = kvo::db::Connection::open(lib);
    if (!opened) die(opened.error().message);
    // Split of the first opening. Wall: SQLite's own time per statement,
    // summed by kind: the catalogue's additions (statements naming a kvo_
    // object), BEGIN/COMMIT (nearly all of it the build steps' writes); for
    // the stored format's own steps (schema, back-fill scans) the time while
    // any of their statements is open. CPU: the thread's CPU time over the
    // same spans of the stored format's own steps; the rest of the opening's
    // CPU time is the additions'.
    struct Split {
        double ns[3] = {0, 0, 0};
        double stored_cpu = 0;
        std::unordered_set<void*> started;  // stored-format statements open now
        double cpu_from = 0;
        Clock::time_point wall_from;
        double stored_wall = 0;  // ms
        std::unordered_map<std::string, std::pair<int, double>> by_text;  // runs, ms
    };
    static Split split;
    sqlite3_trace_v2(
        opened->handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE,
        [](unsigned type, void*, void* stmt, void* x) {
            auto thread_cpu = [] {
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
            };
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            int bucket = 2;
            if (sql && (!std::strncmp(sql, "COMMIT", 6) || !std::strncmp(sql, "BEGIN", 5)))
                bucket = 1;
            else if (sql && std::strstr(sql, "kvo_"))
                bucket = 0;
            if (type == SQLITE_TRACE_STMT) {
                // Also called for each trigger the statement fires: keep the first.
                if (bucket == 2 && split.started.insert(stmt).second &&
                    split.started.size() == 1) {
                    split.cpu_from = thread_cpu();
                    split.wall_from = Clock::now();
                }
                return 0;
            }
            split.ns[bucket] += static_cast<double>(*static_cast<sqlite3_int64*>(x));
            if (sql) {
                auto& [count, total] = split.by_text[sql];
                ++count;
                total += static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e6;
            }
            // Statements stepped side by side (the back-fill's walk over
            // three indexes) count once: CPU time while any of them is open.
            if (auto it = split.started.find(stmt); it != split.started.end()) {
                split.started.erase(it);
                if (split.started.empty()) {
                    split.stored_cpu += thread_cpu() - split.cpu_from;
                    split.stored_wall += ms_since(split.wall_from);
                }
            }
            return 0;
        },
        nullptr);
    if (auto done = kvo::db::init_db(*opened); !done) die(done.error().message);
    const double build_ms = ms_since(start);
    const double build_cpu_ms = cpu_ms() - cpu_start;
    sqlite3_trace_v2(opened->handle(), 0, nullptr, nullptr);
    exec(opened->handle(), "PRAGMA wal_checkpoint(TRUNCATE)");
    const auto size_after = file_size(lib);
    std::printf("first opening (%s): %.0f ms wall, %.0f ms CPU\n",
                reuse ? "reused copy, already built" : "builds the additions", build_ms,
                build_cpu_ms);
    std::printf("  split: additions %.0f ms wall (+ %.0f ms of BEGIN/COMMIT), %.0f ms CPU; the "
                "stored format's own steps (schema, back-fill scans) %.0f ms wall, %.0f ms CPU\n",
                split.ns[0] / 1e6, split.ns[1] / 1e6, build_cpu_ms - split.stored_cpu,
                split.stored_wall, split.stored_cpu);
    // KVO_BENCH_TRACE=MS lists the first opening's statements whose runs took
    // MS milliseconds or more in all.
    if (const char* shown = std::getenv("KVO_BENCH_TRACE")) {
        std::vector<std::pair<double, std::string>> rows;
        for (const auto& [text, runs_ms] : split.by_text)
            if (runs_ms.second >= std::atof(shown))
                rows.emplace_back(runs_ms.second,
                                  std::to_string(runs_ms.first) + "x  " + text.substr(0, 140));
        std::sort(rows.rbegin(), rows.rend());
        for (const auto& [ms, what] : rows) std::printf("  %9.1f ms  %s\n", ms, what.c_str());
    }
    std::printf("file size: plain %.1f MiB, with additions %.1f MiB, ratio %.2f\n",
                static_cast<double>(size_before) / 1048576.0,
                static_cast<double>(size_after) / 1048576.0,
                static_cast<double>(size_after) / static_cast<double>(size_before));

    sqlite3* ref = nullptr;
    if (sqlite3_open_v2(lib.c_str(), &ref, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        die("cannot open the plain connection");

    // Opening an up-to-date file: ours is init_db on a new connection; the plain
    // side is the stored format's init_db statements (schema batch, table_info,
    // the two NOT IN back-fill scans, the categories scan), nothing to write.
    std::vector<double> open_ours, open_plain, open_ours_cpu;
    auto wanted = [&](const std::string& label) {
        return only.empty() || label.find(only) != std::string::npos;
    };
    for (int run = 0; wanted("open") && run < std::max(3, runs / 2); ++run) {
        auto ours = [&] {
            auto t = Clock::now();
            const double c = cpu_ms();
            auto conn = kvo::db::Connection::open(lib);
            if (!conn || !kvo::db::init_db(*conn)) die("reopen failed");
            open_ours.push_back(ms_since(t));
            open_ours_cpu.push_back(cpu_ms() - c);
        };
        auto plain_open = [&] {
            if (!with_plain) return;
            auto t = Clock::now();
            sqlite3* db = nullptr;
            sqlite3_open(lib.c_str(), &db);
            for (const char* sql :
                 {"PRAGMA table_info(assets)",
                  "SELECT id, cover_rel_path FROM assets WHERE cover_rel_path != '' AND id NOT "
                  "IN (SELECT DISTINCT asset_id FROM asset_images)",
                  "SELECT id, asset_rel_path FROM assets WHERE asset_rel_path != '' AND id NOT "
                  "IN (SELECT DISTINCT asset_id FROM asset_files)",
                  "SELECT id, asset_rel_path FROM assets WHERE categories = ''"}) {
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
                while (sqlite3_step(s) == SQLITE_ROW) {
                }
                sqlite3_finalize(s);
            }
            sqlite3_close(db);
            open_plain.push_back(ms_since(t));
        };
        if (run % 2) {
            ours();
            plain_open();
        } else {
            plain_open();
            ours();
        }
    }

    kvo::db::Connection& conn = *opened;
    if (const char* m = std::getenv("KVO_BENCH_PRAGMA")) exec(conn.handle(), m);
    const std::vector<Query> queries = {
        {"page 1", 1, std::nullopt, std::nullopt},
        {"page 10000", 10000, std::nullopt, std::nullopt},
        {"last page", 0, std::nullopt, std::nullopt},
        {"type video, page 1", 1, std::nullopt, "video"},
        {"type document, last page", 0, std::nullopt, "document"},
        {"search \"all\" (frequent)", 1, "all", std::nullopt},
        {"search \"stone\"", 1, "stone", std::nullopt},
        {"search \"ölfass\" (rare)", 1, "Ölfass", std::nullopt},
        {"search \"stone wall\"", 1, "stone wall", std::nullopt},
        {"search \"qqzx\" (none)", 1, "qqzx", std::nullopt},
        {"search \"sto_e\"", 1, "sto_e", std::nullopt},
        {"search \"ro\" (2 chars)", 1, "ro", std::nullopt},
        {"search \"a_c\"", 1, "a_c", std::nullopt},
        {"search \"stone\" + image", 1, "stone", "image"},
    };
    struct Timing {
        std::vector<double> ours, plain;
        std::int64_t ours_total = 0, plain_total = 0;
        double ours_first = 0;  // the untimed warm-up run, shown apart
    };
    std::vector<Timing> timings(queries.size());
    kvo::db::AssetsPage sink;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const Query& query = queries[q];
        Timing& t = timings[q];
        if (!wanted(query.label)) continue;
        std::string where;
        std::vector<std::string> values;
        if (query.search) {
            // The stored format's search: ASCII LOWER on the column, the term
            // lower-cased (the terms here lower-case the same either way).
            std::string term = *query.search;
            if (term == "Ölfass") term = "ölfass";
            where = "WHERE (LOWER(name) LIKE ? OR LOWER(tags) LIKE ?)";
            values = {"%" + term + "%", "%" + term + "%"};
        }
        if (query.type) {
            where += where.empty() ? "WHERE " : " AND ";
            where += "(',' || categories || ',') LIKE ?";
            values.push_back("%," + *query.type + ",%");
        }
        std::int64_t page = query.page;
        if (page == 0) {
            auto first = kvo::db::list_assets(conn, 1, 48, query.search, query.type);
            if (!first) die(first.error().message);
            page = std::max<std::int64_t>(1, first->total_pages);
        }
        auto ours = [&](bool keep) {
            auto t0 = Clock::now();
            auto result = kvo::db::list_assets(conn, page, 48, query.search, query.type);
            const double ms = ms_since(t0);
            if (!result) die(result.error().message);
            t.ours_total = result->total;
            if (keep) t.ours.push_back(ms);
            else t.ours_first = ms;
        };
        auto plain_side = [&](bool keep) {
            if (!with_plain) return;
            auto t0 = Clock::now();
            t.plain_total = reference_list(ref, page, 48, where, values, sink);
            const double ms = ms_since(t0);
            if (keep) t.plain.push_back(ms);
        };
        ours(false);
        plain_side(false);
        const int n = query.search || query.type ? runs : runs * 3;
        for (int run = 0; run < n; ++run) {
            if (run % 2) {
                ours(true);
                plain_side(true);
            } else {
                plain_side(true);
                ours(true);
            }
        }
    }

    // Writes: one asset created, edited and deleted through KVO's own
    // operations, ours against KVO as it was before the listing additions: the
    // same operations on a connection to a copy of the plain file that never
    // went through init_db (no additions, no triggers, nothing to catch up), in
    // WAL mode as init_db would leave it. The plain library also takes one
    // foreign write per run, so that ours catches up with it in the next listing
    // (not timed), as it would in use.
    std::vector<double> create_ours, create_prior, update_ours, update_prior, delete_ours,
        delete_prior;
    std::vector<double> create_ours_cpu, create_prior_cpu, update_ours_cpu, update_prior_cpu,
        delete_ours_cpu, delete_prior_cpu;
    if (wanted("write an asset")) {
        const std::string prior_lib = (fs::path(work) / "prior.sqlite").string();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(prior_lib + suffix);
        fs::copy_file(plain, prior_lib);
        auto prior_conn = kvo::db::Connection::open(prior_lib);
        if (!prior_conn) die(prior_conn.error().message);
        exec(prior_conn->handle(), "PRAGMA journal_mode=WAL");
        struct Side {
            kvo::db::Connection* conn;
            std::vector<double>*create, *update, *remove, *create_cpu, *update_cpu, *remove_cpu;
        };
        Side ours_side{&conn, &create_ours, &update_ours, &delete_ours,
                       &create_ours_cpu, &update_ours_cpu, &delete_ours_cpu};
        Side prior_side{&*prior_conn, &create_prior, &update_prior, &delete_prior,
                        &create_prior_cpu, &update_prior_cpu, &delete_prior_cpu};
        auto timed = [](std::vector<double>* wall, std::vector<double>* cpu, auto&& op) {
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            if (!op()) die("write failed");
            wall->push_back(ms_since(t0));
            cpu->push_back(cpu_ms() - c0);
        };
        for (int run = 0; run < runs; ++run) {
            const std::string id = "bench-asset-" + std::to_string(run);
            for (int k = 0; k < 2; ++k) {
                Side& side = (run + k) % 2 ? prior_side : ours_side;
                kvo::db::Connection& c = *side.conn;
                timed(side.create, side.create_cpu, [&] {
                    return kvo::db::insert_asset(c, id, "Bench Stone Asset", "bench tags here",
                                                 {"assets/" + id + "/a.fbx"},
                                                 {"covers/cover_" + id + ".jpg"}, {"3d"})
                        .has_value();
                });
                timed(side.update, side.update_cpu, [&] {
                    return kvo::db::update_asset(c, id, "Renamed Stone", "other tags",
                                                 {"3d", "image"})
                        .has_value();
                });
                timed(side.remove, side.remove_cpu,
                      [&] { return kvo::db::delete_asset(c, id).has_value(); });
            }
            exec(ref, "UPDATE assets SET tags = tags || ' x' WHERE rowid = " +
                          std::to_string(1000 + run));
            (void)kvo::db::list_assets(conn, 1, 48, std::nullopt, std::nullopt);
        }
    }

    // Tags and orders: KVO alone, each against its target (ms).
    struct Figure {
        std::string label;
        double target;
        std::vector<double> ms;
        std::string note;
    };
    std::vector<Figure> figures;
    auto measure = [&](const std::string& label, double target, int n, auto&& op) {
        if (!wanted(label)) return;
        Figure f{label, target, {}, {}};
        f.note = op();  // warm-up, not counted
        for (int run = 0; run < n; ++run) {
            const auto t0 = Clock::now();
            op();
            f.ms.push_back(ms_since(t0));
        }
        figures.push_back(std::move(f));
    };
    using kvo::db::SortOrder;
    using kvo::db::TagOrder;
    std::string top_tag, rare_tag;
    {
        auto all = kvo::db::list_tags(conn, TagOrder::count, std::nullopt, std::nullopt, 10000);
        if (!all || all->tags.empty()) die("no tags");
        top_tag = all->tags.front().tag;
        rare_tag = all->tags[all->tags.size() / 2].tag;
    }
    auto tag_list = [&](TagOrder order, std::optional<std::string> prefix,
                        std::optional<std::string> part, std::int64_t limit) {
        return [&conn, order, prefix, part, limit] {
            auto r = kvo::db::list_tags(conn, order, prefix, part, limit);
            if (!r) die(r.error().message);
            return std::to_string(r->total) + " tags";
        };
    };
    measure("tag list by count (200)", 100, runs, tag_list(TagOrder::count, {}, {}, 200));
    measure("tag list by name (200)", 100, runs, tag_list(TagOrder::name, {}, {}, 200));
    measure("tag list, contains \"st\"", 100, runs, tag_list(TagOrder::count, {}, "st", 200));
    measure("completion \"s\" (10)", 20, runs, tag_list(TagOrder::count, "s", {}, 10));
    measure("completion \"sto\" (10)", 20, runs, tag_list(TagOrder::count, "sto", {}, 10));
    const std::pair<SortOrder, const char*> orders[] = {{SortOrder::newest, "newest"},
                                                        {SortOrder::oldest, "oldest"},
                                                        {SortOrder::name_asc, "name_asc"},
                                                        {SortOrder::name_desc, "name_desc"}};
    auto listing = [&](std::int64_t page, std::optional<std::string> search,
                       std::optional<std::string> type, SortOrder order,
                       std::optional<std::string> tag) {
        if (page == 0) {
            auto first = kvo::db::list_assets(conn, 1, 48, search, type, order, tag);
            if (!first) die(first.error().message);
            page = std::max<std::int64_t>(1, first->total_pages);
        }
        return [&conn, page, search, type, order, tag] {
            auto r = kvo::db::list_assets(conn, page, 48, search, type, order, tag);
            if (!r) die(r.error().message);
            return std::to_string(r->total) + " assets";
        };
    };
    for (const auto& [order, name] : orders) {
        const std::string o = std::string(" (") + name + ")";
        measure("page 1" + o, 10, runs * 3, listing(1, {}, {}, order, {}));
        measure("last page" + o, 50, runs * 3, listing(0, {}, {}, order, {}));
        measure("search \"stone\"" + o, 50, runs, listing(1, "stone", {}, order, {}));
        measure("type video, page 1" + o, 50, runs, listing(1, {}, "video", order, {}));
        measure("type document, last page" + o, 50, runs, listing(0, {}, "document", order, {}));
        measure("tag (most used), page 1" + o, 50, runs, listing(1, {}, {}, order, top_tag));
        measure("tag (median), page 1" + o, 50, runs, listing(1, {}, {}, order, rare_tag));
    }
    measure("tag (most used), last page", 50, runs, listing(0, {}, {}, SortOrder::newest, top_tag));
    measure("tag (most used) + type image", 50, runs, listing(1, {}, "image", SortOrder::newest, top_tag));

    // Bulk: a tag added to 10,000 assets (the catalogue's part of the job),
    // then their rows deleted, each once (no warm-up).
    std::vector<std::string> bulk_ids;
    {
        sqlite3_stmt* s = nullptr;
        // Spread over the file: every 97th row, of the residue with the most
        // rows left (a copy reused after an earlier run's deletes).
        sqlite3_prepare_v2(ref,
                           "SELECT id FROM assets WHERE rowid % 97 = (SELECT rowid % 97 AS r "
                           "FROM assets GROUP BY r ORDER BY COUNT(*) DESC LIMIT 1) LIMIT 10000",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            bulk_ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    if (wanted("bulk")) {
        kvo::bulk::Edit edit;
        edit.add_tags = {"Bench Bulk Tag"};
        auto t0 = Clock::now();
        double c0 = cpu_ms();
        auto done = kvo::bulk::edit_assets(conn, bulk_ids, edit);
        const double edit_ms = ms_since(t0), edit_cpu = cpu_ms() - c0;
        if (!done) die(done.error().message);
        // Exact afterwards: the tag's count and the filter's total against a
        // plain count of the tag texts.
        auto tags = kvo::db::list_tags(conn, TagOrder::count, "bench bulk tag", std::nullopt, 10);
        auto page = kvo::db::list_assets(conn, 1, 48, std::nullopt, std::nullopt, SortOrder::name_asc,
                                         "bench bulk tag");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(conn.handle(),
                           "SELECT COUNT(*) FROM assets WHERE kvo_tag_in(tags, 'bench bulk tag')", -1,
                           &s, nullptr);
        sqlite3_step(s);
        const std::int64_t plain_count = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        const bool exact = tags && tags->tags.size() == 1 && tags->tags[0].count == plain_count &&
                           page && page->total == plain_count &&
                           plain_count == static_cast<std::int64_t>(bulk_ids.size());
        // The figure is the whole job; the note gives the part inside its
        // transactions (the log's checkpoints run between them).
        char cpu_note[96];
        std::snprintf(cpu_note, sizeof cpu_note, "; in transactions %.0f ms, CPU %.0f ms",
                      done->catalogue_seconds * 1000, edit_cpu);
        figures.push_back({"bulk: add a tag to 10,000 assets", 1000, {edit_ms},
                           (exact ? "additions exact afterwards" : "ADDITIONS NOT EXACT") +
                               std::string(cpu_note)});
        // The bulk delete's job in a library folder of its own (its journal
        // goes there; the rows name files that are not on this disk): the
        // catalogue's part is the time inside its transactions.
        const std::string root = work + "/bulk-root";
        fs::create_directories(root);
        t0 = Clock::now();
        c0 = cpu_ms();
        auto removed = kvo::bulk::delete_assets(conn, root, bulk_ids);
        const double delete_ms = ms_since(t0), delete_cpu = cpu_ms() - c0;
        if (!removed) die(removed.error().message);
        auto after = kvo::db::list_tags(conn, TagOrder::count, "bench bulk tag", std::nullopt, 10);
        char note[160];
        std::snprintf(note, sizeof note, "; whole job %.0f ms, CPU %.0f ms; %zu deleted", delete_ms,
                      delete_cpu, removed->changed);
        figures.push_back({"bulk: delete 10,000 assets' rows", 1000, {removed->catalogue_seconds * 1000},
                           (after && after->total == 0 ? "tag gone afterwards" : "TAG LEFT BEHIND") +
                               std::string(note)});
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("\nmedians of %d runs (%d for unfiltered pages), interleaved\n", runs, runs * 3);
    std::printf("%-30s %10s %10s %7s %9s %9s\n", "query", "ours ms", "plain ms", "ratio",
                "ours tot", "plain tot");
    if (!open_ours.empty())
        std::printf("%-30s %10.2f %10.2f %7.2f   (ours CPU %.2f ms)\n", "open (init_db, up to date)",
                median(open_ours), median(open_plain), median(open_ours) / median(open_plain),
                median(open_ours_cpu));
    // The first opening (the additions built, and the full back-fill check)
    // against the stored format's own opening of the same file, which scans
    // for its back-fills at every opening.
    if (!reuse && !open_plain.empty())
        std::printf("%-30s %10.2f %10.2f %7.2f   (ours CPU %.2f ms; the plain side is its "
                    "up-to-date opening)\n",
                    "first opening (builds)", build_ms, median(open_plain),
                    build_ms / median(open_plain), build_cpu_ms);
    for (std::size_t q = 0; q < queries.size(); ++q) {
        if (timings[q].ours.empty()) continue;
        const double o = median(timings[q].ours), p = median(timings[q].plain);
        std::printf("%-30s %10.2f %10.2f %7.2f %9lld %9lld   (ours warm-up run %.2f ms)\n",
                    queries[q].label.c_str(), o, p, o / p,
                    static_cast<long long>(timings[q].ours_total),
                    static_cast<long long>(timings[q].plain_total), timings[q].ours_first);
    }
    auto write_row = [](const char* label, const std::vector<double>& o,
                        const std::vector<double>& p, const std::vector<double>& oc,
                        const std::vector<double>& pc) {
        if (o.empty()) return;
        std::printf("%-30s %10.2f %10.2f %7.2f   (ours - before: %+.2f ms; CPU %.2f vs %.2f ms, "
                    "%+.2f)\n",
                    label, median(o), median(p), median(o) / median(p), median(o) - median(p),
                    median(oc), median(pc), median(oc) - median(pc));
    };
    std::printf("writes: ours against KVO before the listing additions (same operations, a "
                "copy without them)\n");
    write_row("create an asset", create_ours, create_prior, create_ours_cpu, create_prior_cpu);
    write_row("update an asset", update_ours, update_prior, update_ours_cpu, update_prior_cpu);
    write_row("delete an asset", delete_ours, delete_prior, delete_ours_cpu, delete_prior_cpu);
    std::printf("\ntags and orders (KVO alone): median and p90 of the runs, against the target\n");
    std::printf("%-40s %9s %9s %9s  %s\n", "figure", "median", "p90", "target", "");
    for (const auto& f : figures)
        std::printf("%-40s %9.2f %9.2f %9.0f  %s%s\n", f.label.c_str(), median(f.ms),
                    percentile(f.ms, 0.9), f.target, f.note.c_str(),
                    percentile(f.ms, 0.9) > f.target ? "  OVER" : "");
    std::printf("(ölfass: the plain statement's ASCII LOWER misses capitalised Ö; its total is "
                "lower by design)\n");
    sqlite3_close(ref);
    return 0;
}
