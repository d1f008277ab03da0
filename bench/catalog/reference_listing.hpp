#pragma once
// The reference the catalogue benchmarks measure against: the listing's two
// statements (COUNT, then the page) through the SQLite C API, prepared on
// every call, every row read into the same record the catalogue returns.

#include <cstdint>
#include <string>
#include <vector>

#include "kvo/catalog/records.hpp"

struct sqlite3;

// `where` is the statement's WHERE clause (or empty), `values` its bound
// texts in order. Fills `out` and returns the total. Ends the process on an
// SQLite error: a benchmark has nothing sensible to measure after one.
std::int64_t reference_list(sqlite3* db, std::int64_t page, std::int64_t page_size,
                            const std::string& where, const std::vector<std::string>& values,
                            kvo::db::AssetsPage& out);
