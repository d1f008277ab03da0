#pragma once
// The catalogue's records and their JSON forms (keys in member order).

#include <cstdint>
#include <string>
#include <vector>

#include "kvo/base/json.hpp"

namespace kvo::db {

struct AssetRow {
    std::string id;
    std::string name;
    std::string tags;
    std::string asset_rel_path;
    std::string cover_rel_path;
    std::string created_at;
    std::int64_t file_count = 0;
    std::vector<std::string> categories;
};

struct AssetsPage {
    std::vector<AssetRow> items;
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t page_size = 1;
    std::int64_t total_pages = 0;
};

// One tag of the library: its most frequent spelling and how many assets
// carry it.
struct TagCount {
    std::string tag;
    std::int64_t count = 0;
};

struct TagList {
    std::vector<TagCount> tags;
    std::int64_t total = 0;  // matching tags, beyond the limit too
};

// One row of asset_files / asset_images; both have the same shape.
struct AssetFile {
    std::string id;
    std::string asset_id;
    std::string rel_path;
    std::int64_t position = 0;
};
struct AssetImage {
    std::string id;
    std::string asset_id;
    std::string rel_path;
    std::int64_t position = 0;
};

// Outcome of removing one image or file of an asset.
struct DeleteOutcome {
    enum class Kind { Removed, LastOne, NotFound };
    Kind kind = Kind::NotFound;
    std::string rel_path;  // set when Removed
};

// What delete_asset hands back: the removed row and the paths to clear from disk.
struct DeletedAsset {
    AssetRow row;
    std::vector<std::string> asset_rel_paths;
    std::vector<std::string> cover_rel_paths;
};

// A row and a page of the listing, as the page receives them. They take the
// record by value and move its text into the JSON, sizing each object once:
// a listing is the one result large enough for copies to matter (copying 48
// rows into JSON cost several times more). Pass a temporary, or std::move,
// to avoid the copy.
Json to_json(AssetRow row);
Json to_json(AssetsPage page);
Json to_json(const TagList& list);
Json to_json(const AssetFile& file);
Json to_json(const AssetImage& image);

}  // namespace kvo::db
