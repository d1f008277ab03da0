#pragma once
// The library's fixed layout (assets/, covers/) and the rules that keep
// every path the file commands write or remove inside the library root.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo::commands {

struct LibraryDirs {
    std::string assets;
    std::string covers;
};

// True when `text` holds a NUL byte. Such a path or asset id names no file:
// the system calls would see it cut short at the NUL, so every file command
// refuses it where it checks that value, before any system call sees it.
[[nodiscard]] constexpr bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The root joined with one more component: a '/' goes between them unless
// the root already ends with one. The root is used as given, never
// normalised or resolved.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view name);

// Library folders are made with mode 0777 before the umask (make_dirs of
// kvo/base/files.hpp: an existing folder is success, a NUL is ENOENT).
inline constexpr mode_t kLibraryDirMode = 0777;

// Checks that the root can be reached and makes sure assets/ and covers/
// exist. Fails with "Root dir no existe" (also for a root holding a NUL), or with the system's
// description of the folder-creation error alone.
[[nodiscard]] Result<LibraryDirs> ensure_dirs(const std::string& root_dir);

// The absolute path of a library-relative path, or nothing when the path
// could leave the library (leading '/', or a ".." component) or names no
// file (a NUL in the root or the path). Backslashes count as '/'.
[[nodiscard]] std::optional<std::string> join_root_rel(std::string_view root_dir,
                                                       std::string_view rel);

// True when an asset id can name a folder under assets/: one plain name,
// not empty, without '/', '\\' or NUL, and neither "." nor "..".
[[nodiscard]] bool is_plain_asset_id(std::string_view asset_id);

}  // namespace kvo::commands
