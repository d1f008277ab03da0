#pragma once
// The command dispatcher: the one entry point from the page (through the
// shell's bridge) and from kvo-call to the backend.
//
// Threading: runs the command on the calling thread. The shell calls it from
// its single command worker thread, so commands run one after another.

#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::dispatch {

// Runs the command named exactly `name` (case-sensitive) and answers with its
// JSON result or its failure message. An unknown name is answered here too,
// with unknown_command_message(name), so every door to the backend says the
// same thing. Never throws: bad arguments and failed commands are answered
// with a message; an unexpected exception is caught and answered too (after
// poisoning the catalogue lock when it escaped a catalogue operation).
Result<Json> dispatch(std::string_view name, const Json& args, server::AppState& state) noexcept;

// "command <name> not found"
std::string unknown_command_message(std::string_view name);

}  // namespace kvo::dispatch
