#pragma once
// The host operations: what the page may ask of the system besides the
// backend's commands. One table holds every operation, one row each: its
// name, the check of its arguments, whether the window "main" is granted it,
// and the handler that runs it. Names read "<service>.<operation>":
//
//   dialog.open       {directory?, multiple?, title?, defaultPath?,
//                      filters?: [{name, extensions: [string]}]}
//                     → absolute path | [paths] (multiple) | null (cancelled)
//   dialog.message    {message, title?, kind?: "info"|"warning"|"error"}
//                     → null at once; the box stays up without blocking the script
//   dialog.ask, dialog.confirm  {message, title?, kind?} → bool (the answer)
//   settings.load|get|set|has|delete|clear|reset|keys|values|entries|length|
//            reload|save  {path: "settings.json", key?, value?}
//                     store files live in the per-user data folder; a change
//                     sends the page "kvo:store-changed" {path, key, value}
//   opener.openUrl    {url} (http, https, mailto, tel only) → null
//   opener.revealFile {path} → null
//   process.exit {code?: int}   process.restart {} (an installed copy starts
//                     its installation's current version)
//   updater.check     {} → null | {version, currentVersion, notes, pubDate}
//   updater.downloadAndInstall {version} (the version the last check offered)
//                     → {version}; sends "kvo:update-progress" events
//                     (see updater_service.hpp)
//   externalProcess.open {path} (its pattern)   externalProcess.execute → always refused
//   app.name, app.version, app.identifier → string
//
// Page events (CustomEvent on window, JSON-able `detail`):
//   "kvo:drag"           {type: "enter"|"over"|"drop"|"leave", paths: [string], position: {x, y}}
//   "kvo:store-changed"  {path, key, value}
//   "kvo:update-progress" {event: "Started"|"Progress"|"Finished", data?}
//
// Threading: everything here runs on the GTK main thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "kvo/host/host_context.hpp"

namespace kvo::shell {

// nullopt when the arguments may be taken, otherwise the reason.
using ArgCheck = std::optional<std::string> (*)(const Json& args);
// Runs the operation `name` (the row's own name) and answers once.
using HostHandler = void (*)(HostContext& ctx, std::string_view name, const Json& args,
                             HostAnswer answer);

struct HostOperation {
    std::string_view name;
    ArgCheck check;
    bool granted;  // the window "main" may call it
    HostHandler run;
};

// Every operation, in table order.
std::span<const HostOperation> host_operations() noexcept;

// True when `name` belongs to a host service (its part before the first "."
// names a service of the table); any other name is a backend command.
bool is_host_operation_name(std::string_view name) noexcept;

// Arguments larger than this (as JSON text) are refused before anything else.
inline constexpr std::size_t kMaxHostArgsBytes = 1 << 20;

// nullopt when `name` with `args` is allowed, otherwise the refusal message
// ("host operation not allowed: <name>[: <reason>]"). Pure; needs no display.
std::optional<std::string> check_permission(std::string_view name, const Json& args);

// Checks the permission and runs the operation. `answer` runs exactly once,
// now or later on the main loop; no exception leaves.
void run_host_operation(HostContext& ctx, std::string_view name, const Json& args,
                        HostAnswer answer) noexcept;

// The external-process service's list of programs the page may run. It is
// empty, and an empty list allows nothing.
bool program_allowed(std::string_view program, std::span<const std::string_view> allowed);

}  // namespace kvo::shell
