#pragma once
// Jobs: the long work (a folder import) that must not hold up the commands
// or the page. A job runs on the caller's thread — the shell gives each its
// own, kvo-call runs it in place — on its own connection to the library its
// arguments name, so it goes on whatever library the page opens meanwhile.
// It reports progress as it goes and answers once, like a command.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::dispatch {

// One progress event: {"phase", "done", "total", "bytes_done", "bytes_total",
// "rate" (bytes a second), "eta" (seconds left, or null), "current"}.
using ProgressSink = std::function<void(const Json&)>;

struct JobControl {
    ProgressSink progress;
    const std::atomic<bool>* cancel = nullptr;
};

// The page's call that stops a running job: {"jobId": "<the id it was started with>"}.
inline constexpr std::string_view kCancelJob = "cancel_job";

// True when `name` is a job rather than a command.
[[nodiscard]] bool is_job(std::string_view name);

// Runs the job `name`; never throws. An unknown name is answered as the
// dispatcher answers an unknown command.
[[nodiscard]] Result<Json> run_job(std::string_view name, const Json& args, const JobControl& control) noexcept;

}  // namespace kvo::dispatch
