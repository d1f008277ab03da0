#pragma once
// Catalogue operations. Each takes the connection first and returns its value
// or the SQLite error (Error::code = extended result code). Each runs as one
// transaction: on failure the catalogue is as it was before the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/records.hpp"

namespace kvo::db {

// Schema, migration and the three back-fills. Safe to run any number of times.
[[nodiscard]] Result<void> init_db(Connection& conn);

// The extensions of one of the five asset types ("3d", "image", "video",
// "audio", "document"), compared exactly; nullopt for any other name.
std::optional<std::span<const std::string_view>> file_type_extensions(std::string_view type_name);

// The listing's orders. Equal keys: the later-written row (higher rowid)
// first, in every order. Names compare by name_sort_key's collation.
enum class SortOrder { newest, oldest, name_asc, name_desc };

// "newest", "oldest", "name_asc" or "name_desc"; nullopt for anything else.
std::optional<SortOrder> parse_sort_order(std::string_view text);

// `tag`: only assets with that tag (fold-equal to one of their tags); empty
// or blank means no tag filter.
[[nodiscard]] Result<AssetsPage> list_assets(Connection& conn, std::int64_t page,
                                             std::int64_t page_size,
                                             const std::optional<std::string>& search,
                                             const std::optional<std::string>& file_type,
                                             SortOrder order = SortOrder::newest,
                                             const std::optional<std::string>& tag = std::nullopt);

// The library's tags with their counts. `order` "count" (most assets first,
// then by name) or "name" (by the name order's collation); `prefix` keeps
// tags whose fold starts with that of `prefix`, `contains` those whose fold
// holds that of `contains`. At most `limit` tags; `total` counts them all.
enum class TagOrder { count, name };
[[nodiscard]] Result<TagList> list_tags(Connection& conn, TagOrder order,
                                        const std::optional<std::string>& prefix,
                                        const std::optional<std::string>& contains,
                                        std::int64_t limit);

[[nodiscard]] Result<AssetRow> insert_asset(Connection& conn, const std::string& id,
                                            const std::string& name, const std::string& tags,
                                            const std::vector<std::string>& asset_rel_paths,
                                            const std::vector<std::string>& cover_rel_paths,
                                            const std::vector<std::string>& categories);

// An asset to insert with insert_assets: the arguments of insert_asset.
struct NewAsset {
    std::string id;
    std::string name;
    std::string tags;
    std::vector<std::string> asset_rel_paths;
    std::vector<std::string> cover_rel_paths;
    std::vector<std::string> categories;
};

// Inserts several assets, each as insert_asset does, in one transaction:
// all of them or none. `also` runs inside that transaction after the rows,
// for the caller's own rows that must land with them; its failure rolls the
// whole back.
[[nodiscard]] Result<std::vector<AssetRow>> insert_assets(Connection& conn, std::span<const NewAsset> assets,
                                                          const std::function<Result<void>()>& also = {});

// insert_assets for a caller writing many batches on one connection (a folder
// import writes thousands): its statements are prepared at the first batch
// and kept until it is destroyed, which must happen before the connection's.
class AssetBatches {
  public:
    explicit AssetBatches(Connection& conn);
    ~AssetBatches();
    AssetBatches(const AssetBatches&) = delete;
    AssetBatches& operator=(const AssetBatches&) = delete;

    [[nodiscard]] Result<std::vector<AssetRow>> insert(std::span<const NewAsset> assets,
                                                       const std::function<Result<void>()>& also = {});

  private:
    struct Statements;
    Connection& conn_;
    std::unique_ptr<Statements> statements_;
};

// Number of changed rows (0 when no asset has `id`).
[[nodiscard]] Result<std::int64_t> update_asset(Connection& conn, const std::string& id,
                                                const std::string& name, const std::string& tags,
                                                const std::vector<std::string>& categories);

// Changes the tags and categories of the assets `ids` in one transaction:
// `change` is given each asset's tags and categories and says whether it
// changed them; only those are written. Missing ids are passed over. Returns
// the number of assets changed. Each asset is left either as it was or with
// the whole change.
[[nodiscard]] Result<std::int64_t> modify_assets(
    Connection& conn, std::span<const std::string> ids,
    const std::function<bool(std::string& tags, std::vector<std::string>& categories)>& change);

// The search's fold (NFKC case fold): texts that fold alike are the same to
// the search, and the same tag.
[[nodiscard]] std::string fold_text(std::string_view utf8);

// An asset's tags: the comma-separated parts of its tag text, trimmed, empty
// ones left out. Two tags are the same when their fold_text is equal.
[[nodiscard]] std::vector<std::string> split_tags(std::string_view text);

// nullopt when no asset has `id` (or it cannot be read).
[[nodiscard]] Result<std::optional<DeletedAsset>> delete_asset(Connection& conn,
                                                               const std::string& id);

// delete_asset for each of `ids`, in one transaction: every one of them gone,
// or (on failure) none. nullopt for an id with no asset. `before_commit` is
// given what goes while the rows are still there for any other reader (a
// failure from it keeps them all).
[[nodiscard]] Result<std::vector<std::optional<DeletedAsset>>> delete_assets(
    Connection& conn, std::span<const std::string> ids,
    const std::function<Result<void>(const std::vector<std::optional<DeletedAsset>>&)>& before_commit = {});

[[nodiscard]] Result<AssetFile> add_asset_file(Connection& conn, const std::string& asset_id,
                                               const std::string& rel_path);
[[nodiscard]] Result<std::vector<AssetFile>> list_asset_files(Connection& conn,
                                                              const std::string& asset_id);
[[nodiscard]] Result<DeleteOutcome> delete_asset_file(Connection& conn,
                                                      const std::string& asset_id,
                                                      const std::string& file_id);

[[nodiscard]] Result<AssetImage> add_asset_image(Connection& conn, const std::string& asset_id,
                                                 const std::string& rel_path);
[[nodiscard]] Result<std::vector<AssetImage>> list_asset_images(Connection& conn,
                                                                const std::string& asset_id);
[[nodiscard]] Result<DeleteOutcome> delete_asset_image(Connection& conn,
                                                       const std::string& asset_id,
                                                       const std::string& image_id);

}  // namespace kvo::db
