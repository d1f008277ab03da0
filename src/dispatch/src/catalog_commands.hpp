#pragma once
// The catalogue commands: thin wrappers that take the AppState lock, prepare
// their input (trimming where the command says so), run one catalogue
// operation on the held connection and turn its outcome into the command's
// result or message.
//
// Threading: any thread; AppState's lock serialises them. A poisoned lock
// answers "database lock poisoned" and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/records.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::catalog_commands {

inline constexpr const char* kAssetNotFound = "asset not found";
inline constexpr const char* kImageNotFound = "image not found";
inline constexpr const char* kFileNotFound = "file not found";
inline constexpr const char* kLastImage = "Un asset necesita al menos una imagen";
inline constexpr const char* kLastFile = "Un asset necesita al menos un archivo";

struct CreateAssetInput {
    std::string id;
    std::string name;
    std::string tags;
    std::vector<std::string> asset_rel_paths;
    std::vector<std::string> cover_rel_paths;
    std::vector<std::string> categories;
};

struct UpdateAssetInput {
    std::string id;
    std::string name;
    std::string tags;
    std::vector<std::string> categories;
};

// What delete_catalog_image / delete_catalog_file hand back.
struct DeletedRelPath {
    std::string rel_path;
};

// What delete_catalog_asset hands back: the paths to clear from disk.
struct DeletedAssetPaths {
    std::vector<std::string> asset_rel_paths;
    std::vector<std::string> cover_rel_paths;
};

Json to_json(const DeletedRelPath& deleted);
Json to_json(const DeletedAssetPaths& deleted);

[[nodiscard]] Result<db::TagList> list_catalog_tags(server::AppState& state, db::TagOrder order,
                                                    const std::optional<std::string>& prefix,
                                                    const std::optional<std::string>& contains,
                                                    std::int64_t limit);

[[nodiscard]] Result<db::AssetsPage> list_catalog_assets(
    server::AppState& state, std::int64_t page, std::int64_t page_size,
    const std::optional<std::string>& search, const std::optional<std::string>& file_type,
    db::SortOrder order = db::SortOrder::newest, const std::optional<std::string>& tag = std::nullopt);
// Trims `id`, `name` and `tags`; the lists go in unchanged.
[[nodiscard]] Result<db::AssetRow> create_catalog_asset(server::AppState& state,
                                                        const CreateAssetInput& input);
// Trims `name` and `tags`; `id` is looked up exactly as given.
[[nodiscard]] Result<void> update_catalog_asset(server::AppState& state,
                                                const UpdateAssetInput& input);
[[nodiscard]] Result<DeletedAssetPaths> delete_catalog_asset(server::AppState& state,
                                                             const std::string& id);

[[nodiscard]] Result<std::vector<db::AssetImage>> list_catalog_images(server::AppState& state,
                                                                      const std::string& asset_id);
// Trims `rel_path`.
[[nodiscard]] Result<db::AssetImage> add_catalog_image(server::AppState& state,
                                                       const std::string& asset_id,
                                                       const std::string& rel_path);
[[nodiscard]] Result<DeletedRelPath> delete_catalog_image(server::AppState& state,
                                                          const std::string& asset_id,
                                                          const std::string& image_id);

[[nodiscard]] Result<std::vector<db::AssetFile>> list_catalog_files(server::AppState& state,
                                                                    const std::string& asset_id);
// Trims `rel_path`.
[[nodiscard]] Result<db::AssetFile> add_catalog_file(server::AppState& state,
                                                     const std::string& asset_id,
                                                     const std::string& rel_path);
[[nodiscard]] Result<DeletedRelPath> delete_catalog_file(server::AppState& state,
                                                         const std::string& asset_id,
                                                         const std::string& file_id);

}  // namespace kvo::catalog_commands
