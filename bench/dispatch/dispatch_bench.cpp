// What the command interface adds to a listing: argument decoding, the lock
// and the JSON encoding of the result, measured against list_assets called
// directly on the same connection, interleaved, medians.
//
// Library: 100,000 assets (2–4-word names, 3–6-word tags, 3 % non-ASCII
// names, two file rows and one image row each), built once in a temporary
// folder. Usage: bench_dispatch [assets] [rounds]

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/dispatch/json_text.hpp"
#include "kvo/dispatch/results.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Fills the catalogue in one transaction with prepared statements.
void fill(sqlite3* db, int count) {
    static const char* kWords[] = {
        "oak",  "chair", "table", "lamp",  "stone",  "wall",  "tree",   "rock",  "metal",  "glass",
        "wood", "brick", "floor", "door",  "roof",   "crate", "barrel", "sword", "shield", "helmet",
        "car",  "boat",  "plane", "robot", "dragon", "house", "tower",  "bridge"};
    static const char* kAccented[] = {"école", "ölfass", "café", "mañana", "größe", "niño"};
    static const char* kTypes[][2] = {
        {"fbx", "3d"}, {"png", "image"}, {"mp4", "video"}, {"wav", "audio"}, {"pdf", "document"}};
    std::mt19937 rng(42);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto words = [&](int lo, int hi) {
        std::string text;
        for (int i = 0, n = lo + pick(hi - lo + 1); i < n; ++i) {
            if (i) text += ' ';
            text += kWords[pick(std::size(kWords))];
        }
        return text;
    };

    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *asset, *file, *image;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, "
                             "created_at, categories) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                             -1, &asset, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO asset_files (id, asset_id, rel_path, position) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             -1, &file, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO asset_images (id, asset_id, rel_path, position) "
                             "VALUES (?1, ?2, ?3, 0)",
                             -1, &image, nullptr),
          db, "prepare");
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    for (int n = 0; n < count; ++n) {
        const std::string id = kvo::new_uuid_v4();
        std::string name = words(2, 4);
        if (pick(100) < 3) name = std::string(kAccented[pick(std::size(kAccented))]) + " " + name;
        const auto& type = kTypes[pick(std::size(kTypes))];
        const std::string main = "assets/" + id + "/main." + type[0];
        const std::string extra = "assets/" + id + "/extra.bin";
        const std::string cover = "covers/cover_" + kvo::new_uuid_v4() + ".jpg";
        text(asset, 1, id);
        text(asset, 2, name);
        text(asset, 3, words(3, 6));
        text(asset, 4, main);
        text(asset, 5, cover);
        text(asset, 6, std::to_string(1600000000 + n));
        text(asset, 7, type[1]);
        check(sqlite3_step(asset), db, "insert asset");
        sqlite3_reset(asset);
        int position = 0;
        for (const std::string& path : {main, extra}) {
            text(file, 1, kvo::new_uuid_v4());
            text(file, 2, id);
            text(file, 3, path);
            sqlite3_bind_int(file, 4, position++);
            check(sqlite3_step(file), db, "insert file");
            sqlite3_reset(file);
        }
        text(image, 1, kvo::new_uuid_v4());
        text(image, 2, id);
        text(image, 3, cover);
        check(sqlite3_step(image), db, "insert image");
        sqlite3_reset(image);
    }
    sqlite3_finalize(asset);
    sqlite3_finalize(file);
    sqlite3_finalize(image);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

// Thread CPU time, not wall time: on a shared, busy machine the time this
// thread spends waiting for a core would swamp a difference of a few percent.
double thread_micros() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

template <class F>
double micros(F&& run) {
    const double start = thread_micros();
    run();
    return thread_micros() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int assets = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 600;

    std::string dir_pattern = (fs::temp_directory_path() / "kvo-bench-dispatch-XXXXXX").string();
    if (!mkdtemp(dir_pattern.data())) return 1;
    const fs::path dir = dir_pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    auto conn = kvo::db::Connection::open((dir / "lumbrel.sqlite").string());
    if (!conn) return std::fprintf(stderr, "open: %s\n", conn.error().message.c_str()), 1;
    if (auto ok = kvo::db::init_db(*conn); !ok)
        return std::fprintf(stderr, "init_db: %s\n", ok.error().message.c_str()), 1;
    const auto fill_start = Clock::now();
    fill(conn->handle(), assets);
    std::printf("library: %d assets, built in %.1f s\n", assets,
                std::chrono::duration<double>(Clock::now() - fill_start).count());

    kvo::server::AppState state(std::move(*conn));
    // The reference calls list_assets on the very connection the dispatcher
    // uses (same page cache), without the lock; the bench is single-threaded.
    kvo::db::Connection* raw = nullptr;
    (void)state.with_connection([&](kvo::db::Connection& c) -> kvo::Result<void> {
        raw = &c;
        return {};
    });

    const std::string request = R"({"page": 1, "pageSize": 48})";
    const kvo::Json health_args = kvo::Json::object();
    std::size_t sink = 0;

    auto direct = [&] {
        auto page = kvo::db::list_assets(*raw, 1, 48, std::nullopt, std::nullopt);
        if (!page || page->items.size() != 48) std::abort();
        sink += page->items.size();
    };
    // The whole path of one call as the bridge and kvo-call run it: argument
    // text parsed, dispatched, the answer written as JSON text.
    auto through_dispatcher = [&] {
        const kvo::Json args = kvo::Json::parse(request);
        auto answer = kvo::dispatch::dispatch("list_catalog_assets", args, state);
        if (!answer) std::abort();
        sink += kvo::dispatch::to_json_text(*answer).size();
    };
    auto health = [&] {
        auto answer = kvo::dispatch::dispatch("catalog_health", health_args, state);
        sink += answer.has_value();
    };

    // The parts of the overhead, on one page fetched once.
    const auto fetched = kvo::db::list_assets(*raw, 1, 48, std::nullopt, std::nullopt);
    if (!fetched) std::abort();
    const kvo::Json encoded = kvo::db::to_json(*fetched);
    auto decode = [&] {
        const kvo::Json args = kvo::Json::parse(request);
        sink += args.size();
    };
    // The listing's encoder takes the page by value; the copy made for it
    // here is timed on its own and left out.
    auto copy = [&] { sink += kvo::db::AssetsPage(*fetched).items.size(); };
    auto encode = [&] { sink += kvo::db::to_json(kvo::db::AssetsPage(*fetched)).size(); };
    auto encode_by_copy = [&] { sink += kvo::db::to_json(*fetched).size(); };  // copy included
    auto write = [&] { sink += kvo::dispatch::to_json_text(encoded).size(); };
    auto write_by_library = [&] {
        sink += encoded.dump(-1, ' ', false, kvo::Json::error_handler_t::replace).size();
    };

    for (int i = 0; i < 20; ++i) direct(), through_dispatcher();  // warm the page cache

    std::vector<double> t_direct, t_dispatch, t_health, t_decode, t_copy, t_encode, t_encode_copy,
        t_write, t_write_library;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            t_direct.push_back(micros(direct));
            t_dispatch.push_back(micros(through_dispatcher));
        } else {
            t_dispatch.push_back(micros(through_dispatcher));
            t_direct.push_back(micros(direct));
        }
        t_health.push_back(micros(health));
        t_decode.push_back(micros(decode));
        t_copy.push_back(micros(copy));
        t_encode.push_back(micros(encode));
        t_encode_copy.push_back(micros(encode_by_copy));
        t_write.push_back(micros(write));
        t_write_library.push_back(micros(write_by_library));
    }

    const double d = median(t_direct), x = median(t_dispatch), h = median(t_health);
    // Per-round differences (the two calls of a round ran back to back) are
    // steadier on a busy machine than the difference of two medians.
    std::vector<double> paired;
    for (std::size_t i = 0; i < t_direct.size(); ++i) paired.push_back(t_dispatch[i] - t_direct[i]);
    const double added = median(paired);
    std::printf("list_assets direct (page 1 of 48):          median %9.1f us\n", d);
    std::printf("list_catalog_assets through the dispatcher: median %9.1f us\n", x);
    std::printf("catalog_health through the dispatcher:      median %9.3f us\n", h);
    std::printf(
        "  parts: request text parsed %.1f us; page to JSON %.1f us (with the page copied: %.1f us);"
        " JSON to text %.1f us (Json::dump: %.1f us)\n",
        median(t_decode), median(t_encode) - median(t_copy), median(t_encode_copy), median(t_write),
        median(t_write_library));
    std::printf("ratio dispatcher / direct: %.3f  (overhead %+.1f %%, target <= +10 %%)\n", x / d,
                (x / d - 1.0) * 100.0);
    std::printf("paired: median added per call %.1f us = %+.1f %% of the direct listing\n", added,
                added / d * 100.0);
    std::printf("(%d rounds, interleaved; thread CPU time; sink %zu)\n", rounds, sink);
    return 0;
}
