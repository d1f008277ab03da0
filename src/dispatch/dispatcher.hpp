#pragma once
// The command dispatcher: the one entry point from the page (through the
// shell's bridge) and from kvo-call to the backend.
//
// Threading: runs the command on the calling thread. The shell calls it from
// its single command worker thread, so commands run one after another.

#include <optional>
#include <string_view>
#include <variant>

#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::dispatch {

// A recognised call's answer: the JSON result, or the failure message.
struct Answer {
    bool ok = false;
    Json value;           // the result when ok
    std::string message;  // the failure text when !ok
};

// nullopt when `name` is not one of the seventeen commands (compared exactly).
// Never throws: bad arguments and failed commands are answered with a message;
// an unexpected exception is caught and answered too (after poisoning the
// catalogue lock when it escaped a catalogue operation).
std::optional<Answer> dispatch(std::string_view name, const Json& args,
                               server::AppState& state) noexcept;

}  // namespace kvo::dispatch
