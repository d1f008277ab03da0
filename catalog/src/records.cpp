#include "kvo/catalog/records.hpp"

namespace kvo::db {
namespace {

template <class Part>
Json part_to_json(const Part& part) {
    Json j = Json::object();
    j["id"] = part.id;
    j["asset_id"] = part.asset_id;
    j["rel_path"] = part.rel_path;
    j["position"] = part.position;
    return j;
}

}  // namespace

Json to_json(const AssetRow& row) {
    Json j = Json::object();
    j["id"] = row.id;
    j["name"] = row.name;
    j["tags"] = row.tags;
    j["asset_rel_path"] = row.asset_rel_path;
    j["cover_rel_path"] = row.cover_rel_path;
    j["created_at"] = row.created_at;
    j["file_count"] = row.file_count;
    j["categories"] = row.categories;
    return j;
}

Json to_json(const AssetsPage& page) {
    Json items = Json::array();
    for (const auto& row : page.items) items.push_back(to_json(row));
    Json j = Json::object();
    j["items"] = std::move(items);
    j["total"] = page.total;
    j["page"] = page.page;
    j["page_size"] = page.page_size;
    j["total_pages"] = page.total_pages;
    return j;
}

Json to_json(const AssetFile& file) {
    return part_to_json(file);
}
Json to_json(const AssetImage& image) {
    return part_to_json(image);
}

}  // namespace kvo::db
