#pragma once
// Runs the backend's commands on one worker thread, strictly one after
// another in the order they were queued, and hands each answer back to the
// GLib main loop. The window thus stays responsive while a long command
// (a large copy, a big decode) runs, and the commands keep the order the
// page sent them in.
//
// Threading: submit() and stop() are called on the main thread; `done`
// runs on the main thread (default main context). The worker touches no
// GTK or WebKit object.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::shell {

class CommandWorker {
  public:
    using Done = std::function<void(Result<Json>)>;

    explicit CommandWorker(std::shared_ptr<server::AppState> state);
    ~CommandWorker();  // stops and joins
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // Queues a command. An unknown name is answered by the dispatcher.
    void submit(std::string name, Json args, Done done);

    // Lets the running command finish, drops the queued ones, joins.
    void stop() noexcept;

  private:
    struct Job {
        std::string name;
        Json args;
        Done done;
    };
    void run() noexcept;

    std::shared_ptr<server::AppState> state_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kvo::shell
