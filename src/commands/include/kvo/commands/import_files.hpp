#pragma once
// The file work of a folder import, beyond the page's own commands: a copy
// into a sub-folder of the asset's folder that notices a source changing
// underneath it, and a cover written under a name chosen beforehand, so the
// import can record the name before the file exists. File errors carry their
// errno in Error::code (ENOSPC: the disk is full).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"

namespace kvo::commands {

// The source as the walk saw it; a copy that finds it otherwise fails.
struct SourceState {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// A file stored in the library: its relative path, and its size and
// modification time as the copy left it.
struct StoredFile {
    std::string rel_path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// Makes assets/<asset_id>/ for an asset being imported, ready for its files
// (assets/ too when missing, as copy_asset_file makes it).
[[nodiscard]] Result<void> make_asset_folder(const std::string& root_dir, const std::string& asset_id);

// Copies `source_path` into assets/<asset_id>/<sub_folder>/ under the name
// copy_asset_file would choose. `sub_folder` is '/'-separated plain names
// (no "..", no "."); empty for the asset's folder itself. The library's
// assets/ is expected to be there (the import makes it at its start; when it
// is not, the library is checked as copy_asset_file checks it); the asset's
// folders are made when missing.
[[nodiscard]] Result<StoredFile> copy_file_into_asset(const std::string& root_dir,
                                                       const std::string& source_path,
                                                       const std::string& asset_id,
                                                       std::string_view sub_folder,
                                                       const SourceState& expected);

// Writes the cover made from `source_path` as covers/<cover_name>, never
// replacing a file; returns "covers/<cover_name>".
[[nodiscard]] Result<std::string> import_cover_as(const std::string& root_dir,
                                                  const std::string& source_path,
                                                  const std::string& cover_name);

// Writes a cover already made (a finished cover JPEG) as covers/<cover_name>,
// never replacing a file; returns "covers/<cover_name>".
[[nodiscard]] Result<std::string> store_cover_as(const std::string& root_dir, const std::string& cover_name,
                                                 const std::vector<std::uint8_t>& jpeg);

}  // namespace kvo::commands
