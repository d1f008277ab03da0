#pragma once
// The local-file scope "$HOME/**": which files the page may load by URL.
//
// A request path is decoded exactly once (so "%252e" stays the literal
// "%2e"), must be absolute, and may hold no NUL, no empty, "." or ".."
// component (no normalisation that could walk upwards) and, below the home
// folder, no component that begins with a dot. The file's real path, with
// every symbolic link resolved, must pass the same test against the home
// folder's real path, compared by whole components, and be a regular file.
// Pure apart from reading the file system; no display needed.

#include <optional>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo::shell {

// Percent-decodes once. Fails on a malformed escape or a NUL byte.
[[nodiscard]] Result<std::string> percent_decode(std::string_view text);

// True when `path` is `home` itself or lies below it, comparing whole
// components, and no component below `home` starts with a dot. Both must be
// absolute and free of empty, "." and ".." components.
bool inside_scope(std::string_view path, std::string_view home) noexcept;

// The real path of the regular file that the still-encoded request path
// names, when it is inside the scope; otherwise the reason it is refused.
[[nodiscard]] Result<std::string> resolve_scoped_file(std::string_view encoded_path,
                                                      const std::string& home);

}  // namespace kvo::shell
