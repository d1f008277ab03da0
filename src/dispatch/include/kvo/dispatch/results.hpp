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

// A JSON array of records, in list order.
template <class Record>
Json to_json_array(const std::vector<Record>& records) {
    Json out = Json::array();
    for (const Record& record : records) out.push_back(to_json(record));
    return out;
}

}  // namespace kvo::dispatch
