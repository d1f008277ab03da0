#pragma once
// Replacing a small file so that a crash or a failed write leaves either the
// old or the new contents, never a truncated file. No display needed.
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo::shell {

// Creates `dir` (and its parents, mode 0700) when missing, writes `bytes` to a
// new temporary file beside `dir`/`name` (O_EXCL, mode 0600), fsyncs it,
// renames it over the target and fsyncs the folder. On failure the target is
// untouched and the temporary file removed.
[[nodiscard]] Result<void> write_file_atomically(const std::string& dir, std::string_view name,
                                                 std::string_view bytes);

// Creates a folder and its missing parents with mode 0700.
[[nodiscard]] Result<void> make_folders(const std::string& dir);

}  // namespace kvo::shell
