#pragma once
#include <string>

#include "kvo/base/result.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::embedded_server {

// Opens (creating if need be) <root>/kvo-db/lumbrel.sqlite, prepares it and
// swaps it into `state`. Returns the database file path.
[[nodiscard]] Result<std::string> select_library_database(server::AppState& state,
                                                          const std::string& root);

}  // namespace kvo::embedded_server
