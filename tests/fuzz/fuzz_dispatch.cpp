// Fuzz target: arbitrary bytes as one kvo-call style request,
//   {"cmd": "<name>", "args": {...}}
// through the dispatcher on an in-memory catalogue.
//
// The catalogue commands and catalog_health run as given. Commands that work
// on files get their library root and source paths pointed at folders that
// do not exist, so that every file-system step fails early and nothing
// outside the fuzzer's own state can change; their argument decoding is still
// exercised in full. An escaping exception, a poisoned lock, a result that
// cannot be written, or a difference between the fast JSON writer and the
// library's is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "dispatch/json_depth.hpp"
#include "dispatch/json_text.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace {

using kvo::Json;

// The folder the path arguments are pointed at: below a name that never
// exists, so no path under it can be resolved.
const std::string kMissing = "/nonexistent-kvo-fuzz-root/x";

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

// A relative path or asset id kept below the missing folder even if some
// step normalised it lexically: no ".." survives.
std::string contained(std::string text) {
    for (auto at = text.find(".."); at != std::string::npos; at = text.find("..", at))
        text.replace(at, 2, "__");
    return "missing/" + text;
}

// Points every path member that is a string at the missing folder; members of
// other types stay, so type refusals are still reached.
void sandbox(Json& args) {
    if (!args.is_object()) return;
    for (const char* key : {"rootDir", "coverSourcePath"})
        if (args.contains(key) && args[key].is_string()) args[key] = kMissing;
    if (!args.contains("input") || !args["input"].is_object()) return;
    Json& input = args["input"];
    for (const char* key : {"root_dir", "source_path"})
        if (input.contains(key) && input[key].is_string()) input[key] = kMissing;
    for (const char* key : {"rel_path", "asset_id"})
        if (input.contains(key) && input[key].is_string())
            input[key] = contained(input[key].get<std::string>());
    for (const char* key : {"asset_rel_paths", "cover_rel_paths"}) {
        if (!input.contains(key) || !input[key].is_array()) continue;
        for (Json& item : input[key])
            if (item.is_string()) item = contained(item.get<std::string>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<kvo::server::AppState> state = fresh_state();
    static unsigned runs = 0;
    // A catalogue that only grows would make every listing slower; start over
    // now and then.
    if (++runs % 512 == 0) state = fresh_state();

    // The same guard as kvo-call's: deeper text is refused before parsing.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kvo::dispatch::json_nesting_within(text, kvo::dispatch::kMaxRequestDepth)) return 0;
    Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return 0;
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return 0;
    const std::string name = cmd->get<std::string>();
    Json args = request.contains("args") ? request["args"] : Json::object();
    if (takes_paths(name)) sandbox(args);

    const auto answer = kvo::dispatch::dispatch(name, args, *state);
    if (state->poisoned()) std::abort();  // an exception escaped a catalogue operation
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
