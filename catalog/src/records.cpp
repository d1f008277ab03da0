/*
 * Turns catalogue records into Json objects: an asset row with its categories as an array, a tag
 * list with its total, a page of assets with its paging numbers, and a file or an image part. The
 * row and page overloads take their records by value and move the strings out into the Json.
 * ObjectBuilder sizes each object once for the members it will hold, then appends them in the
 * order given.
 */
#include "kvo/catalog/records.hpp"

#include <utility>

namespace kvo::db {
namespace {

// Files and images carry the same four fields, so one template gives both overloads the same four
// keys.
template <class Part>
Json part_to_json(const Part& part) {
    Json j = Json::object();
    j["id"] = part.id;
    j["asset_id"] = part.asset_id;
    j["rel_path"] = part.rel_path;
    j["position"] = part.position;
    return j;
}

// Appends members without the look-up that operator[] does for each key:
// every key here is new.
class ObjectBuilder {
  public:
    // members should be the number of add calls that follow, so the reserve avoids growing the
    // object. take moves the object out, so it comes last.
    explicit ObjectBuilder(std::size_t members) : json_(Json::object()) {
        object().reserve(members);
    }
    template <class Value>
    ObjectBuilder& add(const char* key, Value&& value) {
        object().emplace_back(key, Json(std::forward<Value>(value)));
        return *this;
    }
    Json take() { return std::move(json_); }

  private:
    Json::object_t& object() { return json_.get_ref<Json::object_t&>(); }
    Json json_;
};

}  // namespace

Json to_json(AssetRow row) {
    Json categories = Json::array();
    auto& list = categories.get_ref<Json::array_t&>();
    list.reserve(row.categories.size());
    // Each category name is moved out of the by-value row instead of being copied.
    for (std::string& name : row.categories) list.emplace_back(std::move(name));
    return ObjectBuilder(8)
        .add("id", std::move(row.id))
        .add("name", std::move(row.name))
        .add("tags", std::move(row.tags))
        .add("asset_rel_path", std::move(row.asset_rel_path))
        .add("cover_rel_path", std::move(row.cover_rel_path))
        .add("created_at", std::move(row.created_at))
        .add("file_count", row.file_count)
        .add("categories", std::move(categories))
        .take();
}

Json to_json(const TagList& list) {
    Json tags = Json::array();
    for (const auto& t : list.tags)
        tags.push_back(ObjectBuilder(2).add("tag", t.tag).add("count", t.count).take());
    return ObjectBuilder(2).add("tags", std::move(tags)).add("total", list.total).take();
}

Json to_json(AssetsPage page) {
    Json items = Json::array();
    auto& list = items.get_ref<Json::array_t&>();
    list.reserve(page.items.size());
    // Each row is moved into the by-value row overload, so its strings move on into the Json
    // rather than being copied.
    for (AssetRow& row : page.items) list.push_back(to_json(std::move(row)));
    return ObjectBuilder(5)
        .add("items", std::move(items))
        .add("total", page.total)
        .add("page", page.page)
        .add("page_size", page.page_size)
        .add("total_pages", page.total_pages)
        .take();
}

Json to_json(const AssetFile& file) {
    return part_to_json(file);
}
Json to_json(const AssetImage& image) {
    return part_to_json(image);
}

}  // namespace kvo::db
