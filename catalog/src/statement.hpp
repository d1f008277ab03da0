#pragma once
// A prepared statement owned by RAII, and the reading of SQLite's error state.
//
// Errors carry the extended result code and the sqlite3_errmsg text captured
// right after the failing call, before anything else can overwrite it.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"

namespace kvo::db {

// The connection's current error (message and extended code).
Error sqlite_error(sqlite3* db);

// Runs one or more statements without parameters (schema batches, BEGIN, ...).
[[nodiscard]] Result<void> exec(Connection& conn, const char* sql);

class Statement {
  public:
    // Prepared anew on every call; the text is fixed by the caller.
    [[nodiscard]] static Result<Statement> prepare(Connection& conn, std::string_view sql);

    // Parameters are numbered from 1, in their order in the statement text.
    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind(int index, std::int64_t value);

    // true when a row is ready, false when the statement has finished.
    [[nodiscard]] Result<bool> step();
    // Steps a statement that yields no rows (INSERT, UPDATE, DELETE).
    [[nodiscard]] Result<void> run();
    // Makes the statement ready to run again with new bindings.
    void reset() noexcept {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
    }

    // Typed column reads: a column holding another type (NULL in a text
    // column, text in an integer column) or text that is not UTF-8 is an error
    // with code 0.
    [[nodiscard]] Result<std::string> text(int column) const;
    [[nodiscard]] Result<std::int64_t> integer(int column) const;

    sqlite3_stmt* handle() const noexcept { return stmt_.get(); }

  private:
    Error column_error(int column, const std::string& what) const;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace kvo::db
