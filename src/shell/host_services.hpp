#pragma once
// Host services reached from the page through window.__KVO__.invoke with
// operation names of the form "plugin:<service>|<operation>".
//
// Operations (arguments → result):
//   plugin:dialog|open      {directory?: bool, multiple?: bool, title?: string,
//                            filters?: [{name: string, extensions: [string]}]}
//                           → absolute path | [paths] | null (cancelled)
//   plugin:dialog|message   {message: string, title?: string, kind?: "info"|"warning"|"error"}
//                           → null at once; the box stays up without blocking the script
//   plugin:dialog|ask, plugin:dialog|confirm  {message, title?} → bool (answer)
//   plugin:store|load       {path: "settings.json"} → null   (other store ops take {path, ...})
//   plugin:store|get        {path, key} → value | null      plugin:store|set {path, key, value} →
//   null plugin:store|has|delete {path, key} plugin:store|save|clear|reset|reload {path}
//   plugin:store|keys|values|entries|length {path}
//       store files live in the per-user data folder; a change emits the page
//       event "kvo:store-changed" {path, key, value}
//   plugin:opener|open_url  {url} (http, https, mailto, tel only)
//   plugin:opener|reveal_item_in_dir {path}
//   plugin:process|exit {code?: int}   plugin:process|restart {}
//   plugin:shell|open {path} (the external-process pattern)   plugin:shell|execute → always refused
//   plugin:app|name, plugin:app|version, plugin:app|identifier → string
//
// Page events (CustomEvent on window, JSON-able `detail`):
//   "kvo:drag"           {type: "enter"|"over"|"drop"|"leave", paths: [string], position: {x, y}}
//   "kvo:store-changed"  {path, key, value}
//
// Threading: everything here runs on the GTK main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kvo::shell {

struct HostContext {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string data_dir;  // per-user data folder, e.g. ~/.local/share/com.brackwell.kvo
};

// Answers one call exactly once: ok=true with the JSON result, or ok=false
// with the refusal/failure message (a JSON string).
using HostReply = std::function<void(bool ok, Json value)>;

// The permission table of the window "main": nullopt when `op` with `args` is
// allowed, otherwise the refusal message. Pure; needs no display.
std::optional<std::string> check_permission(std::string_view op, const Json& args);

// Runs an allowed host operation. Called by the bridge after check_permission.
void run_host_operation(HostContext& ctx, std::string_view op, const Json& args, HostReply reply);

// Dispatches a CustomEvent named `name` with `detail` on the page's window.
// Provided by the bridge.
void emit_page_event(HostContext& ctx, std::string_view name, const Json& detail);

}  // namespace kvo::shell
