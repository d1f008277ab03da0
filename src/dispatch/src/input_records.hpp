#pragma once
// The command input records, read from a record argument: every listed field
// is required with its type, in the order listed; other members are ignored.

#include "catalog_commands.hpp"
#include "kvo/commands/records.hpp"
#include "args.hpp"

namespace kvo::dispatch {

[[nodiscard]] Result<commands::CopyAssetFileInput> read_copy_asset_file_input(
    const RecordReader& r);
[[nodiscard]] Result<commands::DeleteLocalFileInput> read_delete_local_file_input(
    const RecordReader& r);
[[nodiscard]] Result<commands::DeleteLocalFilesInput> read_delete_local_files_input(
    const RecordReader& r);
[[nodiscard]] Result<catalog_commands::CreateAssetInput> read_create_asset_input(
    const RecordReader& r);
[[nodiscard]] Result<catalog_commands::UpdateAssetInput> read_update_asset_input(
    const RecordReader& r);

}  // namespace kvo::dispatch
