#pragma once
// RAII owner of one SQLite connection. <sqlite3.h> stays out of this header.

#include <memory>
#include <string>

#include "kvo/base/result.hpp"

struct sqlite3;

namespace kvo::db {

// The listing's in-memory display order for this connection (defined by the
// catalogue's sources).
struct ListingCache;

class Connection {
public:
    // Opens `path` (":memory:" for the private in-memory catalogue) with
    // read-write, create, URI and no-mutex flags, extended result codes and a
    // 5000 ms busy timeout, and registers the catalogue's SQL functions.
    // A path containing a NUL byte is refused before SQLite sees it.
    [[nodiscard]] static Result<Connection> open(const std::string& path);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    sqlite3* handle() const noexcept { return db_.get(); }
    std::shared_ptr<ListingCache>& listing_cache() noexcept { return cache_; }

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    explicit Connection(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Closer> db_;
    std::shared_ptr<ListingCache> cache_;
};

}  // namespace kvo::db
