#pragma once
// Test fixtures for the catalogue: temporary folders, raw SQL on the same
// connection, old-format files, and the ext4 immutable flag (the one way to
// make a file or folder read-only for a root process).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/catalog/connection.hpp"

namespace kvo::test {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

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

// Sets the immutable attribute on a file or folder for the lifetime of the
// object. ok() is false when the file system or the process cannot do it.
class ImmutableFlag {
  public:
    explicit ImmutableFlag(const std::filesystem::path& path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;
    bool ok() const { return ok_; }
    const std::string& why_not() const { return why_not_; }

  private:
    std::filesystem::path path_;
    bool ok_ = false;
    std::string why_not_;
};

}  // namespace kvo::test
