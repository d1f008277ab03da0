/*
 * Decides which addresses may be handed to the system opener and which names may be used for store
 * files. is_openable_url is the shared gate: a byte-level check of length, spaces, control
 * characters and scheme, then a GLib parse that must succeed and, for http and https, yield a
 * host. Both the allow-list glob and the regex check run it before matching.
 */
#include "url_policy.hpp"

#include <glib.h>

#include <array>
#include <regex>

namespace kvo::shell {
namespace {

constexpr std::size_t kMaxUrlBytes = 8192;

// Glob with "*" as the only wildcard; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // `star` is the last "*" seen and `mark` the text position it stands at. On a mismatch the
    // star absorbs one more character and matching resumes after it. For "a*c" against "abc", the
    // '*' marks t=1, 'c' fails against 'b', so t=2 and p=2, and then 'c' matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool has_control_or_space(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

bool is_openable_url(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlBytes || has_control_or_space(url)) return false;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    const std::string_view rest = url.substr(colon + 1);
    const bool web = scheme == "http" || scheme == "https";
    if (!web && scheme != "mailto" && scheme != "tel") return false;
    // "http:example.com" is refused because a web address must go on with "//".
    if (web && !rest.starts_with("//")) return false;
    if (!web && rest.empty()) return false;

    const std::string text(url);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_error_free(error);
        return false;
    }
    bool ok = true;
    if (web) {
        // A parsed http(s) URL with an absent or empty host is refused.
        const char* host = g_uri_get_host(uri);
        ok = host != nullptr && host[0] != '\0';
    }
    g_uri_unref(uri);
    return ok;
}

bool url_in_allow_list(std::string_view url, std::span<const std::string_view> patterns) {
    if (!is_openable_url(url)) return false;
    for (std::string_view pattern : patterns)
        if (glob_match(pattern, url)) return true;
    return false;  // an empty list allows nothing
}

std::span<const std::string_view> opener_url_patterns() {
    static constexpr std::array<std::string_view, 4> patterns = {"mailto:*", "tel:*", "http://*",
                                                                 "https://*"};
    return patterns;
}

bool matches_external_open_pattern(std::string_view address) {
    // std::regex's "." stops at line breaks, and regex_match needs the whole
    // address to match, so nothing can trail the checked prefix unseen.
    static const std::regex pattern(R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                    std::regex::ECMAScript);
    // For example, "tel:1" fails, because \w+ takes the "1" and .+ still needs at least one more
    // character, while "tel:12" passes.
    if (!is_openable_url(address)) return false;
    return std::regex_match(address.begin(), address.end(), pattern);
}

bool is_plain_store_name(std::string_view name) {
    // One path component only, so a store file cannot name anything outside the data folder.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace kvo::shell
