#pragma once
// The scripts the shell injects at document start into the top frame of the
// page's own origin (never into iframes, never into another origin's page).
//
// - relay (script world "kvo", invisible to the page's scripts): forwards
//   calls from the page to the native handler with the per-launch secret,
//   and hands answers back; also intercepts external links.
// - page API (the page's own world): defines window.__KVO__ =
//   {invoke(cmd, args) → Promise, fileUrl(path) → string}. It talks
//   to the relay through CustomEvents on `document` carrying JSON strings;
//   a failed call rejects with the plain message string.

#include <string>
#include <string_view>

namespace kvo::shell {

inline constexpr std::string_view kBridgeWorld = "kvo";
inline constexpr std::string_view kBridgeHandler = "kvo";

std::string relay_script(std::string_view secret);

// `file_base` is "http://127.0.0.1:<port>/<token>" (no trailing slash).
std::string page_api_script(std::string_view file_base);

// JS to dispatch CustomEvent `name` with `detail_json` on the page's window.
std::string page_event_script(std::string_view name, std::string_view detail_json);

}  // namespace kvo::shell
