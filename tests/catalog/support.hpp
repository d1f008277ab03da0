#pragma once
// Test fixtures for the catalogue: raw SQL on the same connection and
// old-format files (scratch folders and the immutable flag come from
// test_support).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/catalog/connection.hpp"
#include "test_support/immutable_flag.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::test {

// Runs `sql` (no parameters) and fails the test on error.
void exec_sql(db::Connection& conn, const std::string& sql);
void exec_sql(sqlite3* db, const std::string& sql);
// The single integer of `sql`.
std::int64_t query_int(db::Connection& conn, const std::string& sql);
// The first text column of every row of `sql`.
std::vector<std::string> query_texts(db::Connection& conn, const std::string& sql);

// Opens `path` and fails the test if that does not work.
db::Connection open_or_die(const std::string& path);

// The catalogue shape written before categories, images and files existed.
void create_old_format(const std::string& path);

}  // namespace kvo::test
