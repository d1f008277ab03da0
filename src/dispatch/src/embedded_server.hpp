#pragma once
#include <string>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::embedded_server {

// Opens (creating if need be) <root>/kvo-db/lumbrel.sqlite and prepares it;
// `path`, when given, receives the file's path. Used by the library selection
// and by jobs, which keep a connection of their own.
[[nodiscard]] Result<db::Connection> open_library_database(const std::string& root,
                                                           std::string* path = nullptr);


// Opens (creating if need be) <root>/kvo-db/lumbrel.sqlite, prepares it and
// swaps it into `state`. Returns the database file path.
[[nodiscard]] Result<std::string> select_library_database(server::AppState& state,
                                                          const std::string& root);

}  // namespace kvo::embedded_server
