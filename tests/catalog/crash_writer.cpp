// The writer of the crash tests: random catalogue changes on a real library,
// through the same command dispatcher as the app, until it is killed.
//   kvo-catalog-crash-writer <library root> <seed>
// Writes one byte to standard output after each change the catalogue
// confirmed ("+" success, "-" a refusal or error), so its driver can count
// them. Exits with status 3 if the catalogue cannot be opened: a catalogue
// left unusable by an earlier kill.
//
// Images and files are only added to assets that exist: an add on a missing
// id would insert a row without its asset, which the catalogue allows.

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace {

using kvo::Json;

struct Writer {
    std::shared_ptr<kvo::server::AppState> state;
    std::mt19937_64 rng;
    std::vector<std::string> ids;
    unsigned long long made = 0;

    kvo::Result<Json> call(std::string_view cmd, const Json& args) {
        return kvo::dispatch::dispatch(cmd, args, *state);
    }
    void report(bool ok) {
        const char mark = ok ? '+' : '-';
        (void)::write(STDOUT_FILENO, &mark, 1);
    }
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    }
    std::string path(const std::string& id, const char* kind) {
        return std::string(kind) + id + "/p" + std::to_string(rng() % 100000) + ".bin";
    }

    void load_ids() {
        for (int page = 1;; ++page) {
            const auto answer = call("list_catalog_assets", {{"page", page}, {"pageSize", 200}});
            if (!answer) return;
            for (const Json& row : (*answer)["items"]) ids.push_back(row["id"].get<std::string>());
            if ((*answer)["items"].size() < 200) return;
        }
    }

    void create() {
        const std::string id =
            "a" + std::to_string(rng() % 1'000'000'000) + "-" + std::to_string(++made);
        Json files = Json::array(), covers = Json::array();
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) files.push_back(path(id, "assets/"));
        for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i)
            covers.push_back("covers/cover_" + id + std::to_string(i) + ".jpg");
        const auto answer =
            call("create_catalog_asset", {{"input",
                                           {{"id", id},
                                            {"name", "Asset " + id},
                                            {"tags", "t" + std::to_string(pick(9))},
                                            {"asset_rel_paths", files},
                                            {"cover_rel_paths", covers},
                                            {"categories", Json::array({"3d", "image"})}}}});
        if (answer) ids.push_back(id);
        report(answer.has_value());
    }
    void update(const std::string& id) {
        report(call("update_catalog_asset", {{"input",
                                              {{"id", id},
                                               {"name", "Renamed " + std::to_string(rng() % 1000)},
                                               {"tags", "x"},
                                               {"categories", Json::array({"audio"})}}}})
                   .has_value());
    }
    void remove(std::size_t at) {
        const auto answer = call("delete_catalog_asset", {{"id", ids[at]}});
        if (answer) ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
        report(answer.has_value());
    }
    void add_part(const std::string& id, bool image) {
        const std::string rel = image ? "covers/cover_x" + std::to_string(rng() % 100000) + ".jpg"
                                      : path(id, "assets/");
        report(call(image ? "add_catalog_image" : "add_catalog_file",
                    {{"assetId", id}, {"relPath", rel}})
                   .has_value());
    }
    void remove_part(const std::string& id, bool image) {
        const auto list =
            call(image ? "list_catalog_images" : "list_catalog_files", {{"assetId", id}});
        if (!list || list->empty()) return report(false);
        const Json& entry = (*list)[pick(list->size())];
        report(call(image ? "delete_catalog_image" : "delete_catalog_file",
                    {{"assetId", id}, {image ? "imageId" : "fileId", entry["id"]}})
                   .has_value());
    }

    void step() {
        // Keep the catalogue around a few hundred assets.
        const unsigned roll = static_cast<unsigned>(pick(100));
        if (ids.empty() || (ids.size() < 300 && roll < 25)) return create();
        const std::size_t at = pick(ids.size());
        const std::string id = ids[at];
        if (roll < 40) return update(id);
        if (roll < (ids.size() > 300 ? 65u : 52u)) return remove(at);
        if (roll < 68) return add_part(id, false);
        if (roll < 80) return add_part(id, true);
        if (roll < 90) return remove_part(id, false);
        return remove_part(id, true);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvo-catalog-crash-writer <library root> <seed>\n");
        return 2;
    }
    auto state = kvo::server::make_in_memory_state();
    if (!state) return 2;
    Writer writer{*state, std::mt19937_64(std::stoull(argv[2])), {}, 0};
    const auto opened = writer.call("select_library_database", {{"rootDir", argv[1]}});
    if (!opened) {
        std::fprintf(stderr, "crash writer: %s\n", opened.error().message.c_str());
        return 3;
    }
    writer.load_ids();
    while (true) writer.step();
}
