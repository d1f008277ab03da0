// Fuzz target: arbitrary bytes as one kvo-call style request,
//   {"cmd": "<name>", "args": {...}}
// through the dispatcher on an in-memory catalogue.
//
// The catalogue commands and catalog_health run as given. Commands that work
// on files run on a real library in a private folder (the sandbox): every
// root is pointed at it and every source at a file beside it, but whatever
// follows a NUL in the fuzzer's text is kept, so a name cut short at the NUL
// still lands on a real folder or file. Relative paths and asset ids keep
// at most two ".." (the library lies three levels below the private folder),
// so even a broken containment rule cannot reach past the private folder.
// After every request the files around the library must be as they were and
// the library must still have its three folders.
//
// An escaping exception, a poisoned lock, a result that cannot be written, a
// difference between the fast JSON writer and the library's, a change
// outside the library or a lost library folder is a finding.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/dispatch/json_depth.hpp"
#include "kvo/dispatch/json_text.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace {

namespace fs = std::filesystem;
using kvo::Json;

constexpr std::string_view kPrefix = "kvo-fuzz-dispatch-";

// The private folder: keep.txt files at every level above the library and in
// a sibling folder whose name the library's name is a prefix of, the source
// files in in/, and the library at a/b/lib.
struct Sandbox {
    fs::path top;
    fs::path lib;
    std::string source;
    std::string missing;  // a root that does not exist, for select_library_database
};

void put_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The library's starting state: its three folders and a few files.
void fill_library(const fs::path& lib) {
    std::error_code ec;
    fs::remove_all(lib, ec);
    put_file(lib / "assets" / "a1" / "x.obj", "mesh");
    put_file(lib / "covers" / "c.jpg", "cover");
    put_file(lib / "kvo-db" / "lumbrel.sqlite", "catalogue");
}

// libFuzzer may end the process without running exit handlers, so a
// sandbox can outlive its run: those of processes that are gone are removed
// when the next run starts.
void remove_stale_sandboxes() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrefix)) continue;
        const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
}

const Sandbox& sandbox_dirs() {
    static const Sandbox sandbox = [] {
        remove_stale_sandboxes();
        const fs::path top =
            fs::temp_directory_path() / (std::string(kPrefix) + std::to_string(::getpid()));
        std::error_code ec;
        fs::remove_all(top, ec);
        Sandbox s{top, top / "a" / "b" / "lib", {}, {}};
        for (const fs::path& dir :
             {s.top, s.top / "a", s.top / "a" / "b", s.top / "a" / "b" / "lib2"})
            put_file(dir / "keep.txt", "must stay");
        s.source = (s.top / "in" / "model.fbx").string();
        put_file(s.source, "source bytes");
        s.missing = (s.top / "missing" / "x").string();
        fill_library(s.lib);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sandbox_dirs().top, ignored);
        });
        return s;
    }();
    return sandbox;
}

using Listing = std::map<std::string, std::tuple<fs::file_type, std::uintmax_t, std::int64_t>>;

// Every entry of the private folder outside the library, with its kind and,
// for files, their size and change time. A folder's own times are left out:
// they move whenever the library is filled afresh, and what a folder holds is
// in the listing anyway.
Listing outside_library() {
    const Sandbox& s = sandbox_dirs();
    Listing out;
    for (auto it = fs::recursive_directory_iterator(s.top);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == s.lib) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) std::abort();
        const bool folder = S_ISDIR(st.st_mode);
        out[it->path().string()] = {
            it->symlink_status().type(), folder ? 0 : static_cast<std::uintmax_t>(st.st_size),
            folder ? 0 : st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    }
    return out;
}

bool library_folders_stand() {
    const fs::path& lib = sandbox_dirs().lib;
    for (const char* name : {"assets", "covers", "kvo-db"}) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(lib / name, ec))) return false;
    }
    return true;
}

std::shared_ptr<kvo::server::AppState> fresh_state() {
    auto state = kvo::server::make_in_memory_state();
    if (!state) std::abort();
    return *state;
}

bool takes_paths(std::string_view cmd) {
    return cmd == "ensure_library_dirs" || cmd == "select_library_database" ||
           cmd == "copy_asset_file" || cmd == "import_cover_to_library" ||
           cmd == "delete_local_file" || cmd == "delete_local_files";
}

// `base` followed by whatever the fuzzer's text holds from its first NUL on.
std::string with_nul_tail(const std::string& base, const std::string& text) {
    const auto nul = text.find('\0');
    return nul == std::string::npos ? base : base + text.substr(nul);
}

// A relative path or asset id with its third and later ".." turned into "__".
std::string bounded(std::string text) {
    int seen = 0;
    for (auto at = text.find(".."); at != std::string::npos; at = text.find("..", at + 2))
        if (++seen > 2) text.replace(at, 2, "__");
    return text;
}

void point_string(Json& holder, const char* key, const std::string& base) {
    if (holder.contains(key) && holder[key].is_string())
        holder[key] = with_nul_tail(base, holder[key].get<std::string>());
}

// Points every root and source member that is a string into the sandbox;
// members of other types stay, so type refusals are still reached.
void sandbox(std::string_view cmd, Json& args) {
    if (!args.is_object()) return;
    const Sandbox& s = sandbox_dirs();
    // Opening a catalogue is not what this target looks at: its root never
    // exists, so it must always fail.
    point_string(args, "rootDir", cmd == "select_library_database" ? s.missing : s.lib.string());
    point_string(args, "coverSourcePath", s.source);
    if (!args.contains("input") || !args["input"].is_object()) return;
    Json& input = args["input"];
    point_string(input, "root_dir", s.lib.string());
    point_string(input, "source_path", s.source);
    for (const char* key : {"rel_path", "asset_id"})
        if (input.contains(key) && input[key].is_string())
            input[key] = bounded(input[key].get<std::string>());
    for (const char* key : {"asset_rel_paths", "cover_rel_paths"}) {
        if (!input.contains(key) || !input[key].is_array()) continue;
        for (Json& item : input[key])
            if (item.is_string()) item = bounded(item.get<std::string>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<kvo::server::AppState> state = fresh_state();
    static const Listing around = outside_library();
    static unsigned runs = 0;
    // A catalogue or a library that only grows would make every step slower;
    // start over now and then.
    if (++runs % 512 == 0) state = fresh_state();
    if (runs % 256 == 0) fill_library(sandbox_dirs().lib);

    // The same guard as kvo-call's: deeper text is refused before parsing.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kvo::dispatch::json_nesting_within(text, kvo::dispatch::kMaxRequestDepth)) return 0;
    Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return 0;
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return 0;
    const std::string name = cmd->get<std::string>();
    Json args = request.contains("args") ? request["args"] : Json::object();
    const bool files = takes_paths(name);
    if (files) sandbox(name, args);

    const auto answer = kvo::dispatch::dispatch(name, args, *state);
    if (state->poisoned()) std::abort();  // an exception escaped a catalogue operation
    if (files && (outside_library() != around || !library_folders_stand())) {
        std::fputs(
            "a file command changed something outside the library, or removed one of "
            "its folders\n",
            stderr);
        std::abort();
    }
    if (!answer && answer.error().message.empty()) std::abort();
    if (answer && name == "select_library_database") std::abort();  // sandbox leaked
    // What kvo-call writes must always be producible, and its fast writer
    // must agree with the library's.
    const Json line = answer ? Json{{"ok", *answer}} : Json{{"error", answer.error().message}};
    if (kvo::dispatch::to_json_text(line) !=
        line.dump(-1, ' ', false, Json::error_handler_t::replace))
        std::abort();
    if (kvo::dispatch::to_json_text(request) !=
        request.dump(-1, ' ', false, Json::error_handler_t::replace))
        std::abort();
    return 0;
}
