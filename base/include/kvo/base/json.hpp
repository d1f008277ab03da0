#pragma once
// One JSON type for the whole backend. Ordered, because records go out with
// their keys in a fixed order that the page and scripts may rely on.
#include <nlohmann/json.hpp>

namespace kvo {
using Json = nlohmann::ordered_json;
}
