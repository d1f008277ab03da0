#include "library_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kvo/commands/commands.hpp"
#include "sys_error.hpp"

namespace kvo::commands {

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

namespace {

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder (also one made by a concurrent caller, or a
// link to a folder) is success.
int make_one_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int err = errno;
    if (err == EEXIST && is_dir(path)) return 0;
    return err;
}

}  // namespace

int make_dirs(const std::string& path) {
    if (contains_nul(path)) return ENOENT;
    int err = make_one_dir(path);
    if (err != ENOENT) return err;
    // A parent is missing: make the parents first, then this one.
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const auto slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) return err;
    const int parent_err = make_dirs(path.substr(0, slash));
    if (parent_err != 0) return parent_err;
    return make_one_dir(path);
}

Result<LibraryDirs> ensure_dirs(const std::string& root_dir) {
    struct stat st {};
    if (root_dir.empty() || contains_nul(root_dir) || ::stat(root_dir.c_str(), &st) != 0)
        return fail("Root dir no existe");
    LibraryDirs dirs{join_path(root_dir, "assets"), join_path(root_dir, "covers")};
    if (int err = make_dirs(dirs.assets); err != 0) return fail(os_error_text(err));
    if (int err = make_dirs(dirs.covers); err != 0) return fail(os_error_text(err));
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
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    return {};
}

}  // namespace kvo::commands
