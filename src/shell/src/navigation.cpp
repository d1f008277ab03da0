/*
 * Checks addresses against the page's origin and the local-file server by parsing them with GLib's
 * GUri and comparing scheme, user info, host, port and path prefix one part at a time.
 */
#include "navigation.hpp"

#include <glib.h>

#include <memory>

#include "kvo/host/gobject_ptr.hpp"

namespace kvo::shell {
namespace {

// Returns null when GLib cannot parse the text; percent escapes are kept encoded.
GUriPtr parse(std::string_view text) {
    // Embedded NULs would cut the text short: refuse them outright.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    const std::string s(text);
    return GUriPtr(g_uri_parse(s.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// Case-insensitive ASCII equality of the whole string. Null never matches, and the length check
// keeps "localhost.evil" from passing as "localhost".
bool same(const char* a, std::string_view b) {
    return a && std::string_view(a).size() == b.size() &&
           g_ascii_strncasecmp(a, b.data(), b.size()) == 0;
}

bool no_user_info(GUri* uri) {
    const char* info = g_uri_get_userinfo(uri);
    return info == nullptr;
}

}  // namespace

bool is_page_origin(std::string_view uri, const config::Origin& page) {
    const GUriPtr u = parse(uri);
    return u && same(g_uri_get_scheme(u.get()), page.scheme) && no_user_info(u.get()) &&
           same(g_uri_get_host(u.get()), page.host) && g_uri_get_port(u.get()) == page.port;
}

bool is_local_file_url(std::string_view uri, const NavigationRules& rules) {
    // Before the server listens (port -1), or without a token, no address counts as a local file.
    if (rules.file_server_port <= 0 || rules.file_server_token.empty()) return false;
    const GUriPtr u = parse(uri);
    if (!u || !same(g_uri_get_scheme(u.get()), "http") || !no_user_info(u.get()) ||
        !same(g_uri_get_host(u.get()), "127.0.0.1") ||
        g_uri_get_port(u.get()) != rules.file_server_port)
        return false;
    const std::string_view path = g_uri_get_path(u.get());
    const std::string prefix = "/" + rules.file_server_token + "/";
    // The path must go past the prefix: "/TOKEN/" alone is refused, while "/TOKEN/a.png" is
    // accepted.
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
}

bool frame_may_navigate(std::string_view uri, const NavigationRules& rules) {
    // about:blank is refused: the engine cannot say whether the top frame is
    // the one navigating, and an iframe starts on a blank document anyway.
    if (uri == "about:srcdoc") return true;
    if (is_page_origin(uri, rules.page) || is_local_file_url(uri, rules)) return true;
    const GUriPtr u = parse(uri);
    return u && same(g_uri_get_scheme(u.get()), "webkit-pdfjs-viewer");
}

bool top_frame_may_show(std::string_view uri, const NavigationRules& rules) {
    return is_page_origin(uri, rules.page);
}

}  // namespace kvo::shell
