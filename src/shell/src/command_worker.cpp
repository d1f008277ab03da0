#include "command_worker.hpp"

#include <glib.h>
#include <pthread.h>

#include <new>

#include <utility>

namespace kvo::shell {
namespace {

struct Delivery {
    CommandWorker::Done done;
    Result<Json> answer;
};

gboolean deliver(gpointer data) noexcept {
    auto* d = static_cast<Delivery*>(data);
    try {
        d->done(std::move(d->answer));
    } catch (...) {
        // The reply path only formats JSON and hands it to WebKit; nothing
        // to recover here, and nothing may unwind into GLib.
    }
    return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) noexcept {
    delete static_cast<Delivery*>(data);
}

}  // namespace

CommandWorker::CommandWorker(std::shared_ptr<server::AppState> state)
    : state_(std::move(state)), thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
    stop();
}

void CommandWorker::submit(std::string name, Json args, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(Job{std::move(name), std::move(args), std::move(done)});
    }
    wake_.notify_one();
}

void CommandWorker::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void CommandWorker::run() noexcept {
    pthread_setname_np(pthread_self(), "kvo-commands");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Result<Json> answer = dispatch::dispatch(job.name, job.args, *state_);
        auto* d = new (std::nothrow) Delivery{std::move(job.done), std::move(answer)};
        // Without memory for the hand-over, `job.done` is let go of here; the
        // bridge's call finishes itself on the main loop then.
        if (!d) continue;
        // Always through the main loop's queue: g_main_context_invoke would run
        // `done` on this thread when the loop is not running (at shutdown),
        // and `done` talks to WebKit.
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver, d, free_delivery);
    }
}

}  // namespace kvo::shell
