#include "kvo/dispatch/results.hpp"

namespace kvo::dispatch {

Json to_json(const commands::CopyAssetFileOutput& output) {
    Json out = Json::object();
    out["asset_rel_path"] = output.asset_rel_path;
    return out;
}

namespace {

// Appends members without the look-up that operator[] does for each key:
// every key here is new.
class ObjectBuilder {
  public:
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

Json encode_row(db::AssetRow&& row) {
    Json categories = Json::array();
    auto& list = categories.get_ref<Json::array_t&>();
    list.reserve(row.categories.size());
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

}  // namespace

Json encode_page(db::AssetsPage&& page) {
    Json items = Json::array();
    auto& list = items.get_ref<Json::array_t&>();
    list.reserve(page.items.size());
    for (db::AssetRow& row : page.items) list.push_back(encode_row(std::move(row)));
    return ObjectBuilder(5)
        .add("items", std::move(items))
        .add("total", page.total)
        .add("page", page.page)
        .add("page_size", page.page_size)
        .add("total_pages", page.total_pages)
        .take();
}

}  // namespace kvo::dispatch
