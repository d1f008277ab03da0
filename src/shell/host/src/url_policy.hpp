#pragma once
// Which addresses the page may hand to the system's default handlers, and
// which names it may give the settings store. Pure functions, no display.
//
// Handing a URL to the system opener can run programs (file:, smb:, nfs:
// and friends reach handlers that execute things), so only parsed http,
// https, mailto and tel addresses pass, and they are passed on as one
// argument, never through a shell.
#include <span>
#include <string_view>

namespace kvo::shell {

// True when `url` is an http(s) URL with a host, or a non-empty mailto:/tel:
// URL; written exactly as such (lower-case scheme, no surrounding spaces, no
// control characters) and well-formed (valid percent-encoding).
bool is_openable_url(std::string_view url);

// The opener's allow list: the URL must be openable and match one of the
// glob patterns ("*" matches anything). An empty list allows nothing.
bool url_in_allow_list(std::string_view url, std::span<const std::string_view> patterns);

// The opener's own patterns: "mailto:*", "tel:*", "http://*", "https://*".
std::span<const std::string_view> opener_url_patterns();

// The external-process service's `open` scope: the whole address matches
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ and is an openable URL.
bool matches_external_open_pattern(std::string_view address);

// A settings store file name: one plain path component (no "/" or "\",
// not "." or "..", no NUL or control characters, at most 255 bytes).
bool is_plain_store_name(std::string_view name);

}  // namespace kvo::shell
