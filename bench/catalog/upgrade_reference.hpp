#pragma once
// The reference for timing init_db on an old-format library: the same schema,
// column and three back-fills, each step one transaction as in init_db, but
// written as set-based SQL (INSERT ... SELECT, one UPDATE) through the C API:
// about the least work SQLite can do for the same rows.

#include <sqlite3.h>

namespace kvo::bench {

// Exits the process on an SQLite error.
void reference_upgrade(sqlite3* db);

}  // namespace kvo::bench
