#pragma once
// AppState: the one catalogue connection of the process behind one lock.
//
// Threading: any thread may call; operations are serialised by the lock.
// Poisoning: when an exception escapes an operation run by with_connection,
// the lock is marked poisoned for good and the exception is rethrown; every
// later use fails with "database lock poisoned".

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"

namespace kvo::server {

inline constexpr const char* kPoisonedMessage = "database lock poisoned";

class AppState {
public:
    explicit AppState(db::Connection conn) : conn_(std::move(conn)) {}

    // Runs fn(db::Connection&) under the lock. fn must return a Result<...>.
    template <class F>
    auto with_connection(F&& fn) -> std::invoke_result_t<F, db::Connection&> {
        std::lock_guard lock(mutex_);
        if (poisoned_.load()) return fail(kPoisonedMessage);
        try {
            return std::forward<F>(fn)(conn_);
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
    }

    // Puts `conn` in place of the held connection, holding the lock only for
    // the swap; the old connection is closed after the lock is released. On a
    // poisoned lock `conn` is closed and the error returned.
    [[nodiscard]] Result<void> replace_connection(db::Connection conn);

    bool poisoned() const noexcept { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    db::Connection conn_;
};

// The setup step of start-up: a ":memory:" connection prepared by init_db,
// wrapped in a shared AppState.
[[nodiscard]] Result<std::shared_ptr<AppState>> make_in_memory_state();

}  // namespace kvo::server
