#pragma once
#include <functional>

namespace kvo::test {

// Runs `job` in a child process and kills it with SIGKILL once it has called
// its `report` argument `reports` times (or ended), `micros` microseconds
// later: a crash at a moment of the job's own making, not of the clock's.
void kill_after_reports(const std::function<void(const std::function<void()>& report)>& job, int reports,
                        int micros);

}  // namespace kvo::test
