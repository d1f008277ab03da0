#pragma once
// The seventeen commands: each name with the function that takes its
// arguments (stopping at the first that cannot be taken, before anything
// runs), runs the command and encodes its result.

#include <span>
#include <string_view>

#include "args.hpp"
#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::dispatch {

using CommandFn = Result<Json> (*)(const ArgReader& args, server::AppState& state);

struct Command {
    std::string_view name;
    CommandFn run;
};

std::span<const Command> command_table() noexcept;

// The command named exactly `name` (case-sensitive), or nullptr.
const Command* find_command(std::string_view name) noexcept;

}  // namespace kvo::dispatch
