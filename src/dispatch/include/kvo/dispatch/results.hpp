#pragma once
// JSON forms of command results that are not catalogue records. Catalogue
// records use the to_json functions of kvo/catalog/records.hpp; the result
// records of the catalogue commands those of catalog_commands.hpp.

#include <vector>

#include "kvo/commands/records.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/records.hpp"

namespace kvo::dispatch {

Json to_json(const commands::CopyAssetFileOutput& output);

// The same JSON as db::to_json(const AssetsPage&), built by moving the page's
// text into it and sizing each object once. A listing is the one result large
// enough for the copies to matter: copying 48 rows into JSON cost several
// times more than building it this way.
Json encode_page(db::AssetsPage&& page);

// A JSON array of records, in list order.
template <class Record>
Json to_json_array(const std::vector<Record>& records) {
    Json out = Json::array();
    for (const Record& record : records) out.push_back(to_json(record));
    return out;
}

}  // namespace kvo::dispatch
