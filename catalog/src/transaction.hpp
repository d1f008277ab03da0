#pragma once
// One transaction on a connection: rolled back when the owner goes out of
// scope without commit(), so a failure half-way leaves the catalogue as it was.

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"

namespace kvo::db {

enum class TxMode {
    Deferred,   // readers: one consistent snapshot for all statements
    Immediate,  // writers: take the write lock at once, waiting out the busy timeout
};

class Transaction {
  public:
    [[nodiscard]] static Result<Transaction> begin(Connection& conn, TxMode mode);

    Transaction(Transaction&& other) noexcept : conn_(other.conn_), writer_(other.writer_) {
        other.conn_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // A writer first brings the catalogue's derived listing rows up to date
    // with what it wrote (see listing_index.hpp). On failure the transaction
    // has been rolled back.
    [[nodiscard]] Result<void> commit();

  private:
    Transaction(Connection& conn, bool writer) : conn_(&conn), writer_(writer) {}
    void rollback() noexcept;
    Connection* conn_;  // null once committed or rolled back
    bool writer_;
};

}  // namespace kvo::db
