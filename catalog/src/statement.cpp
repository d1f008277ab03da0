/*
 * Wraps SQLite's prepare, bind, step and column calls in Statement methods that return Result,
 * with a free exec for batches without parameters. Each failing SQLite call becomes an Error
 * through sqlite_error at once, which reads the message and extended code from the connection
 * handle that the statement keeps. Column reads check the stored type before reading, so a NULL or
 * a mismatched value becomes a code-0 error that names the column, rather than a silent
 * conversion.
 */
#include "statement.hpp"

#include <string>

#include "kvo/base/text.hpp"
#include "text_fold.hpp"

namespace kvo::db {
namespace {

// Maps an SQLite fundamental type code to the label used in column errors; any code not listed,
// SQLITE_NULL included, reads as Null.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

Error sqlite_error(sqlite3* db) {
    return Error{sqlite3_errmsg(db), sqlite3_extended_errcode(db)};
}

Result<void> exec(Connection& conn, const char* sql) {
    if (sqlite3_exec(conn.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(conn.handle()));
    return {};
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The explicit byte length means the view need not be zero-terminated. On failure the error is
    // read before stmt is finalized, so finalizing cannot overwrite it.
    if (sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt,
                           nullptr) != SQLITE_OK) {
        Error err = sqlite_error(conn.handle());
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(err));
    }
    return Statement(conn.handle(), stmt);
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
    if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(sqlite_error(db_));
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK)
        return std::unexpected(sqlite_error(db_));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sqlite_error(db_));
}

// Takes a single step only; a row that the statement yields is ignored, not reported as an error.
Result<void> Statement::run() {
    bool row = KVO_TRY(step());
    (void)row;
    return {};
}

// Not an SQLite error but the catalogue's own check of what it reads: code 0.
Error Statement::column_error(int column, const std::string& what) const {
    return Error{what + " at index: " + std::to_string(column) +
                     ", name: " + sqlite3_column_name(stmt_.get(), column),
                 0};
}

Result<std::string> Statement::text(int column) const {
    int type = sqlite3_column_type(stmt_.get(), column);
    if (type != SQLITE_TEXT)
        return std::unexpected(
            column_error(column, std::string("Invalid column type ") + type_name(type)));
    const unsigned char* p = sqlite3_column_text(stmt_.get(), column);
    if (p == nullptr) return std::unexpected(sqlite_error(db_));  // out of memory
    // The byte count is read after sqlite3_column_text so that it measures the UTF-8 form just
    // produced, and validation then rejects stored bytes that are not well-formed UTF-8.
    std::string_view bytes(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
    if (!is_valid_utf8(bytes)) return std::unexpected(column_error(column, "Invalid UTF-8 text"));
    return std::string(bytes);
}

Result<std::int64_t> Statement::integer(int column) const {
    int type = sqlite3_column_type(stmt_.get(), column);
    if (type != SQLITE_INTEGER)
        return std::unexpected(
            column_error(column, std::string("Invalid column type ") + type_name(type)));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

}  // namespace kvo::db
