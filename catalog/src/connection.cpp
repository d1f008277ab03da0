#include "kvo/catalog/connection.hpp"

#include <sqlite3.h>

#include "listing_index.hpp"
#include "text_fold.hpp"

namespace kvo::db {

void Connection::Closer::operator()(sqlite3* db) const noexcept {
    // close_v2: every statement is finalized by its owner first, so this closes
    // at once; were one left, SQLite would finish the close when it goes.
    sqlite3_close_v2(db);
}

Result<Connection> Connection::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("the path contains a NUL character");

    // READWRITE | CREATE | URI | NOMUTEX = 0x8046. No SQLite-level mutex: the
    // connection is only ever used by one thread at a time, under AppState's lock.
    constexpr int kFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    static_assert(kFlags == 0x8046);

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, kFlags, nullptr);
    Connection conn(raw);  // owns the handle from here on, also on failure
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return fail(sqlite3_errstr(rc), rc);
        return fail(sqlite3_errmsg(raw), sqlite3_extended_errcode(raw));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    KVO_TRY_VOID(register_fold_function(raw));
    KVO_TRY_VOID(register_listing_functions(raw));
    return conn;
}

}  // namespace kvo::db
