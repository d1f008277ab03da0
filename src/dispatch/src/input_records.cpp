/*
 * Builds each command's input record from a RecordReader. Fields are read one at a time in a fixed
 * order through KVO_TRY, so the first missing or mistyped field returns its error and no partly
 * filled record is ever returned. Single values use r.string, lists use r.strings.
 */
#include "input_records.hpp"

namespace kvo::dispatch {

Result<commands::CopyAssetFileInput> read_copy_asset_file_input(const RecordReader& r) {
    commands::CopyAssetFileInput input;
    input.root_dir = KVO_TRY(r.string("root_dir"));
    input.source_path = KVO_TRY(r.string("source_path"));
    input.asset_id = KVO_TRY(r.string("asset_id"));
    return input;
}

Result<commands::DeleteLocalFileInput> read_delete_local_file_input(const RecordReader& r) {
    commands::DeleteLocalFileInput input;
    input.root_dir = KVO_TRY(r.string("root_dir"));
    input.rel_path = KVO_TRY(r.string("rel_path"));
    return input;
}

// Unlike the single-file delete, this one takes the asset id and two path lists, one of asset
// files and one of cover files, both required even when empty.
Result<commands::DeleteLocalFilesInput> read_delete_local_files_input(const RecordReader& r) {
    commands::DeleteLocalFilesInput input;
    input.root_dir = KVO_TRY(r.string("root_dir"));
    input.asset_id = KVO_TRY(r.string("asset_id"));
    input.asset_rel_paths = KVO_TRY(r.strings("asset_rel_paths"));
    input.cover_rel_paths = KVO_TRY(r.strings("cover_rel_paths"));
    return input;
}

Result<catalog_commands::CreateAssetInput> read_create_asset_input(const RecordReader& r) {
    catalog_commands::CreateAssetInput input;
    input.id = KVO_TRY(r.string("id"));
    input.name = KVO_TRY(r.string("name"));
    input.tags = KVO_TRY(r.string("tags"));
    input.asset_rel_paths = KVO_TRY(r.strings("asset_rel_paths"));
    input.cover_rel_paths = KVO_TRY(r.strings("cover_rel_paths"));
    input.categories = KVO_TRY(r.strings("categories"));
    return input;
}

// The update record reads no file lists, only id, name, tags and categories; files are not changed
// through it.
Result<catalog_commands::UpdateAssetInput> read_update_asset_input(const RecordReader& r) {
    catalog_commands::UpdateAssetInput input;
    input.id = KVO_TRY(r.string("id"));
    input.name = KVO_TRY(r.string("name"));
    input.tags = KVO_TRY(r.string("tags"));
    input.categories = KVO_TRY(r.strings("categories"));
    return input;
}

}  // namespace kvo::dispatch
