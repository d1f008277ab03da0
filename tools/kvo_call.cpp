// kvo-call: the command-line door to the command dispatcher.
//
// Reads one request per line from standard input,
//   {"cmd": "<command>", "args": {...}}
// runs it through the same dispatcher as the app, on a fresh AppState that
// holds the in-memory catalogue until select_library_database switches it,
// and writes one line per request to standard output:
//   {"ok": <result>}   or   {"error": "<message>"}
// A bad line is answered with an error line and the tool goes on; blank lines
// are skipped. Exit status 0 at end of input, 1 when the catalogue could not
// be set up.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/dispatch/jobs.hpp"
#include "kvo/dispatch/json_depth.hpp"
#include "kvo/dispatch/json_text.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace {

using kvo::Json;

void write_line(const Json& line) {
    // Results can carry text that is not valid UTF-8 (catalogue rows written
    // by another program, operating-system messages about odd file names):
    // such bytes become U+FFFD instead of stopping the tool.
    std::cout << kvo::dispatch::to_json_text(line) << '\n';
    std::cout.flush();
}

void write_error(std::string message) {
    Json line = Json::object();
    line["error"] = std::move(message);
    write_line(line);
}

// A job's progress goes to standard error, so that standard output keeps
// one answer line per request: a bar on a terminal, else one JSON line per
// item for a program to read.
void write_progress(const Json& event) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!terminal) {
        std::cerr << kvo::dispatch::to_json_text(event) << '\n';
        std::cerr.flush();
        return;
    }
    const auto done = event.value("done", std::uint64_t{0});
    const auto total = event.value("total", std::uint64_t{0});
    const auto bytes_done = event.value("bytes_done", std::uint64_t{0});
    const auto bytes_total = event.value("bytes_total", std::uint64_t{0});
    const double share = bytes_total > 0 ? static_cast<double>(bytes_done) / static_cast<double>(bytes_total)
                         : total > 0     ? static_cast<double>(done) / static_cast<double>(total)
                                         : 1.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::string current = event.value("current", std::string());
    if (current.size() > 40) current = "…" + current.substr(current.size() - 39);
    std::fprintf(stderr, "\r\033[K%-9s [%s] %3d%% %llu/%llu %s", event.value("phase", std::string()).c_str(),
                 bar.c_str(), static_cast<int>(share * 100), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total), current.c_str());
    if (done >= total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

void answer(const std::string& text, kvo::server::AppState& state) {
    if (!kvo::dispatch::json_nesting_within(text, kvo::dispatch::kMaxRequestDepth)) {
        write_error("invalid request: JSON nested deeper than " +
                    std::to_string(kvo::dispatch::kMaxRequestDepth) + " levels");
        return;
    }
    Json request;
    try {
        request = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // what() reads "[json.exception.parse_error.101] parse error at ...";
        // the bracketed tag means nothing to a user.
        std::string reason = e.what();
        if (const auto tag_end = reason.find("] ");
            reason.starts_with("[") && tag_end != reason.npos)
            reason.erase(0, tag_end + 2);
        write_error("invalid request: " + reason);
        return;
    }
    if (!request.is_object()) {
        write_error("invalid request: expected a JSON object with a string `cmd`");
        return;
    }
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        write_error("invalid request: expected a string `cmd`");
        return;
    }
    const std::string& name = cmd->get_ref<const std::string&>();
    // Not copied: a deeply nested value would be copied recursively.
    static const Json kNoArgs = Json::object();
    const auto args_member = request.find("args");
    const Json& args = args_member == request.end() ? kNoArgs : *args_member;

    auto result = kvo::dispatch::is_job(name)
                      ? kvo::dispatch::run_job(name, args, {write_progress, nullptr})
                      : kvo::dispatch::dispatch(name, args, state);
    Json line = Json::object();
    if (result)
        line["ok"] = std::move(*result);
    else
        line["error"] = std::move(result.error().message);
    write_line(line);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    auto state = kvo::server::make_in_memory_state();
    if (!state) {
        std::fprintf(stderr, "kvo-call: cannot set up the catalogue: %s\n",
                     state.error().message.c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (is_blank(line)) continue;
        try {
            answer(line, **state);
        } catch (const std::exception& e) {
            // Only the tool's own JSON handling can get here (the dispatcher
            // never throws); the request is answered and the tool goes on.
            try {
                write_error(std::string("kvo-call: ") + e.what());
            } catch (...) {
            }
        }
    }
    return 0;
}
