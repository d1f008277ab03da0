#pragma once
// Input and result records of the library file commands.

#include <string>
#include <vector>

namespace kvo::commands {

struct CopyAssetFileInput {
    std::string root_dir;
    std::string source_path;
    std::string asset_id;
};

struct CopyAssetFileOutput {
    std::string asset_rel_path;
};

struct DeleteLocalFileInput {
    std::string root_dir;
    std::string rel_path;
};

struct DeleteLocalFilesInput {
    std::string root_dir;
    std::string asset_id;
    std::vector<std::string> asset_rel_paths;
    std::vector<std::string> cover_rel_paths;
};

}  // namespace kvo::commands
