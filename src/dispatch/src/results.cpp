/*
 * Turns a CopyAssetFileOutput into a JSON object holding asset_rel_path.
 */
#include "kvo/dispatch/results.hpp"

namespace kvo::dispatch {

Json to_json(const commands::CopyAssetFileOutput& output) {
    Json out = Json::object();
    out["asset_rel_path"] = output.asset_rel_path;
    return out;
}

}  // namespace kvo::dispatch
