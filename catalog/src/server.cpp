#include "kvo/catalog/server.hpp"

#include "kvo/catalog/db.hpp"

namespace kvo::server {

Result<void> AppState::replace_connection(db::Connection conn) {
    // Declared before the lock guard, so whichever connection ends up here (the
    // one held before, or `conn` itself when refused) is closed after the lock
    // has been released: closing may checkpoint the WAL and take a while.
    db::Connection outgoing = std::move(conn);
    {
        std::lock_guard lock(mutex_);
        if (poisoned_.load()) return fail(kPoisonedMessage);
        std::swap(conn_, outgoing);
    }
    return {};
}

Result<std::shared_ptr<AppState>> make_in_memory_state() {
    auto conn = KVO_TRY(db::Connection::open(":memory:"));
    KVO_TRY_VOID(db::init_db(conn));
    return std::make_shared<AppState>(std::move(conn));
}

}  // namespace kvo::server
