/*
 * Builds the library's paths: ensure_dirs checks the root and makes assets/ then covers/,
 * join_root_rel keeps a stored relative path under the root, and is_plain_asset_id admits only a
 * single folder name under assets/.
 */
#include "library_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kvo/base/files.hpp"
#include "kvo/commands/commands.hpp"
#include "sys_error.hpp"

namespace kvo::commands {

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    // For example, a base of "lib/" or "lib" with "a" gives "lib/a", and an empty base gives "a"
    // alone.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

Result<LibraryDirs> ensure_dirs(const std::string& root_dir) {
    struct stat st {};
    if (root_dir.empty() || contains_nul(root_dir) || ::stat(root_dir.c_str(), &st) != 0)
        return fail("Root dir no existe");
    LibraryDirs dirs{join_path(root_dir, "assets"), join_path(root_dir, "covers")};
    if (int err = make_dirs(dirs.assets, kLibraryDirMode); err != 0) return fail(os_error_text(err));
    if (int err = make_dirs(dirs.covers, kLibraryDirMode); err != 0) return fail(os_error_text(err));
    return dirs;
}

std::optional<std::string> join_root_rel(std::string_view root_dir, std::string_view rel) {
    if (contains_nul(root_dir) || contains_nul(rel)) return std::nullopt;
    std::string normal(rel);
    for (char& c : normal) {
        if (c == '\\') c = '/';
    }
    if (!normal.empty() && normal.front() == '/') return std::nullopt;
    std::string_view rest(normal);
    while (true) {
        const auto slash = rest.find('/');
        // Only a whole ".." component is refused: "a/../b" fails, while "a/..b", "." and empty
        // parts pass unchanged.
        if (rest.substr(0, slash) == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return join_path(root_dir, normal);
}

bool is_plain_asset_id(std::string_view asset_id) {
    return !asset_id.empty() && asset_id != "." && asset_id != ".." &&
           asset_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> ensure_library_dirs(const std::string& root_dir) {
    auto dirs = ensure_dirs(root_dir);
    // The error is passed on as ensure_dirs made it, with its code.
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    return {};
}

}  // namespace kvo::commands
