#include "transaction.hpp"

#include <sqlite3.h>

#include "listing_index.hpp"
#include "statement.hpp"

namespace kvo::db {

Result<Transaction> Transaction::begin(Connection& conn, TxMode mode) {
    KVO_TRY_VOID(exec(conn, mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
    return Transaction(conn, mode == TxMode::Immediate);
}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::commit() {
    if (conn_ == nullptr) return fail("transaction already finished");
    if (writer_) catch_up_in_transaction(*conn_);
    auto done = exec(*conn_, "COMMIT");
    if (!done) {
        rollback();
        return done;
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() noexcept {
    if (conn_ == nullptr) return;
    // Some errors (SQLITE_FULL, SQLITE_IOERR, SQLITE_NOMEM, ...) already rolled the
    // transaction back inside SQLite; a second ROLLBACK would only fail.
    if (sqlite3_get_autocommit(conn_->handle()) == 0)
        sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    conn_ = nullptr;
}

}  // namespace kvo::db
