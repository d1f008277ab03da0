#pragma once
// Runs jobs (kvo/dispatch/jobs.hpp): each on a thread of its own at a lower
// priority, off the command worker and off the main loop, so a folder import
// neither holds up the page's commands nor the window. Progress reaches the
// main loop at most every 100 ms (and at each phase's end); the answer comes
// once, like a command's.
//
// Threading: start(), cancel() and the destructor are called on the main
// thread; `done` and `progress` run there too.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::shell {

class JobRunner {
  public:
    using Done = std::function<void(Result<Json>)>;
    // One progress event of one job: the job's event with "job" (its id) added.
    using Progress = std::function<void(const Json&)>;

    explicit JobRunner(Progress progress);
    ~JobRunner();  // cancels every job and waits for it
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts the job `name`. `args.jobId`, a string, names it for cancel()
    // and in its progress events.
    void start(std::string name, Json args, Done done);
    // Asks the job to stop at its next step; false when no such job runs.
    bool cancel(const std::string& job_id);

  private:
    struct Running;
    void reap();

    Progress progress_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Running>> running_;
};

}  // namespace kvo::shell
