#pragma once
// Reading catalogue rows into records.

#include "kvo/base/result.hpp"
#include "kvo/catalog/records.hpp"
#include "statement.hpp"

namespace kvo::db {

// The columns by position: 0 id, 1 name, 2 tags, 3 asset_rel_path,
// 4 cover_rel_path, 5 created_at, 6 categories (all text), 7 file_count
// (integer). A column of another type fails the read.
[[nodiscard]] Result<AssetRow> row_to_asset(const Statement& row);

// A stored category list: split at every ","; empty pieces are dropped, the
// others kept unchanged.
std::vector<std::string> split_categories(std::string_view text);

// The stored form of a category list: the entries joined with ",".
std::string join_categories(const std::vector<std::string>& categories);

// The SELECT list that row_to_asset reads.
inline constexpr std::string_view kAssetColumns =
    "SELECT id, name, tags, asset_rel_path, cover_rel_path, created_at, categories, "
    "(SELECT COUNT(*) FROM asset_files f WHERE f.asset_id = assets.id) as file_count "
    "FROM assets ";

}  // namespace kvo::db
