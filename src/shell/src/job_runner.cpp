/*
 * Runs each job through dispatch::run_job on its own lower-priority thread and sends its progress
 * and its answer back to the GLib main loop. start() spawns the thread and appends a shared
 * Running record to running_. The thread and the list share that record: its atomic flags carry
 * cancel requests in and the finished mark out. cancel() sets the flag by id, reap() joins and
 * drops finished threads at the next start(), and the destructor cancels and joins whatever
 * remains.
 */
#include "job_runner.hpp"

#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <utility>

#include "kvo/dispatch/jobs.hpp"

namespace kvo::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Runs `fn` once on the main loop. Always through the loop's queue: the
// callbacks talk to WebKit.
void on_main_loop(std::function<void()> fn) {
    // On allocation failure `fn` is dropped and never runs; otherwise the destroy notify deletes
    // it after the idle source has run once.
    auto* task = new (std::nothrow) std::function<void()>(std::move(fn));
    if (!task) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) noexcept -> gboolean {
            // An exception from the callback is swallowed here, because leaving this noexcept
            // lambda would end the program.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        task, +[](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// Shared by running_ and by the job's own thread, so its flags stay valid whichever of the two
// lets go last.
struct JobRunner::Running {
    std::string id;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

JobRunner::JobRunner(Progress progress) : progress_(std::move(progress)) {}

JobRunner::~JobRunner() {
    std::list<std::shared_ptr<Running>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(running_);
    }
    for (auto& job : all) job->cancel = true;
    for (auto& job : all)
        if (job->thread.joinable()) job->thread.join();
}

void JobRunner::reap() {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
        if ((*it)->finished) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
}

void JobRunner::start(std::string name, Json args, Done done) {
    reap();
    auto job = std::make_shared<Running>();
    if (args.is_object() && args.contains("jobId") && args["jobId"].is_string())
        job->id = args["jobId"].get<std::string>();
    // Copied so that the thread and its queued callbacks hold their own callback and never reach
    // back into the runner.
    Progress progress = progress_;
    job->thread = std::thread([job, name = std::move(name), args = std::move(args), done = std::move(done),
                               progress = std::move(progress)]() mutable {
        pthread_setname_np(pthread_self(), "kvo-job");
        // Below the window and the commands: the person keeps browsing.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        Clock::time_point last{};
        std::string last_phase;
        const dispatch::JobControl control{
            [&](const Json& event) {
                const auto now = Clock::now();
                const std::string phase = event.value("phase", std::string());
                const bool phase_end = event.value("done", 0ull) >= event.value("total", 0ull);
                // An event is dropped only when it repeats the last phase, does not end it, and
                // comes within 100 ms of the last one sent. Example: phase "scan" at 0, 40 and 120
                // ms sends the events at 0 and 120. An event lacking done and total reads 0 >= 0
                // and always passes.
                if (phase == last_phase && !phase_end && now - last < kProgressEvery) return;
                last = now;
                last_phase = phase;
                Json tagged = event;
                tagged["job"] = job->id;
                on_main_loop([progress, tagged = std::move(tagged)] { progress(tagged); });
            },
            &job->cancel};
        Result<Json> answer = dispatch::run_job(name, args, control);
        // Set before the answer is queued, so cancel() stops matching the job and the next reap()
        // joins the thread.
        job->finished = true;
        on_main_loop([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    });
    std::lock_guard lock(mutex_);
    running_.push_back(std::move(job));
}

bool JobRunner::cancel(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    for (auto& job : running_)
        if (!job->finished && !job_id.empty() && job->id == job_id) {
            job->cancel = true;
            return true;
        }
    return false;
}

}  // namespace kvo::shell
