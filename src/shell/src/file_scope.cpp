/*
 * Decodes a still-encoded request path once, then checks it twice: lexically against $HOME or its
 * real path, and again after realpath resolves every link, against the real home. Only a regular
 * file strictly below home passes, and its resolved path is returned. Each failure returns a short
 * reason instead.
 */
#include "file_scope.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace kvo::shell {
namespace {

// Gives 0–15 for a hex digit of either case, or -1 so that the caller refuses the escape.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An absolute path whose components are all plain names.
bool plain_absolute(std::string_view path) noexcept {
    if (path.empty() || path.front() != '/') return false;
    std::size_t start = 1;
    // Looping while start <= size gives a trailing slash an empty last component, so "/a/" fails;
    // "/" passes only through the root exception below.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        // An empty component is only allowed as the root itself ("/").
        if (part.empty() && !(path.size() == 1)) return false;
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> real_path(const std::string& path) {
    // realpath with a null buffer allocates its result, which the unique_ptr frees with free on
    // every way out.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the '%': a trailing "%4" fails, while "%41"
            // becomes "A".
            if (i + 2 >= text.size()) return fail("bad escape");
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return fail("bad escape");
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Checked after decoding, so a raw NUL and "%00" are both refused.
        if (c == '\0') return fail("NUL in path");
        out.push_back(c);
    }
    return out;
}

bool inside_scope(std::string_view path, std::string_view home) noexcept {
    if (!plain_absolute(path) || !plain_absolute(home)) return false;
    // With a root home, rest keeps the path's leading slash: "/x" against "/" gives rest "/x".
    if (home == "/") home = "";
    if (path.size() < home.size() || path.substr(0, home.size()) != home) return false;
    std::string_view rest = path.substr(home.size());
    if (rest.empty()) return true;
    if (rest.front() != '/') return false;  // a sibling sharing the prefix
    // "**" never matches a component that begins with a dot.
    std::size_t start = 1;
    // Every component start is tested, the last included: rest "/a/.b" fails at index 3.
    while (start < rest.size()) {
        if (rest[start] == '.') return false;
        const std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

Result<std::string> resolve_scoped_file(std::string_view encoded_path, const std::string& home) {
    const std::string path = KVO_TRY(percent_decode(encoded_path));
    const std::optional<std::string> real_home = real_path(home);
    if (!real_home) return fail("the home folder is missing");
    // The page may name a file through $HOME as given or through its real
    // path (when $HOME itself is a link).
    const bool lexical_ok = (inside_scope(path, home) && path.size() > home.size()) ||
                            (inside_scope(path, *real_home) && path.size() > real_home->size());
    // The size tests above leave out the home folder itself, so only paths strictly below it pass.
    if (!lexical_ok) return fail("outside the scope");
    // A link below home that points outside resolves here and then fails the check against the
    // real home.
    const std::optional<std::string> real = real_path(path);
    if (!real) return fail("no such file");
    if (!inside_scope(*real, *real_home) || *real == *real_home) return fail("outside the scope");
    struct stat st {};
    // Refuses folders and special files, and a file removed since realpath.
    if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a file");
    return *real;
}

}  // namespace kvo::shell
