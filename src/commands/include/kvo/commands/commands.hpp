#pragma once
// The library file commands. Each returns its value or the one message the
// page shows (Error::message). None touches the catalogue; none takes a lock.

#include <string>

#include "kvo/commands/records.hpp"
#include "kvo/base/result.hpp"

namespace kvo::commands {

[[nodiscard]] Result<void> ensure_library_dirs(const std::string& root_dir);
[[nodiscard]] Result<CopyAssetFileOutput> copy_asset_file(const CopyAssetFileInput& input);
// Returns the relative path of the imported image ("covers/cover_<uuid>.jpg").
[[nodiscard]] Result<std::string> import_cover_to_library(const std::string& root_dir,
                                                          const std::string& cover_source_path);
[[nodiscard]] Result<void> delete_local_file(const DeleteLocalFileInput& input);
[[nodiscard]] Result<void> delete_local_files(const DeleteLocalFilesInput& input);

}  // namespace kvo::commands
