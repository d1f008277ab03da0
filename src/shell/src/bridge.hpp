#pragma once
// The bridge between the page and the program.
//
// The native handler lives in its own script world ("kvo"), so neither the
// page's scripts nor any iframe can reach it directly; a relay injected in
// that world, only into the top frame and only on the page's own origin,
// forwards the page's calls with the per-launch secret. Calls without the
// secret are refused.
//
// A call named "<service>.<operation>" for a service of the host operations'
// table (kvo/host/host_operations.hpp) is a host operation: it passes the
// permission table and runs on the main thread. Any other name is a backend
// command: it is queued on the command worker and answered from the main
// loop (an unknown one by the dispatcher); a job (kvo/dispatch/jobs.hpp)
// runs on a thread of its own and is answered when it ends. Every call is answered exactly
// once, and only ever on the main thread; a failure carries the plain
// message.

#include <memory>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "command_worker.hpp"
#include "job_runner.hpp"
#include "kvo/host/host_context.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kvo::shell {

class Bridge {
  public:
    Bridge(HostContext& host, std::string secret);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the handler and the scripts. `file_base` is the file
    // server's URL prefix used by fileUrl.
    void install(WebKitUserContentManager* ucm, std::string_view page_origin_pattern,
                 std::string_view file_base);

    // Backend commands go to `worker` from now on; before, they are refused.
    void set_worker(CommandWorker* worker) noexcept { worker_ = worker; }
    // Jobs (and "cancel_job" {jobId}) go to `jobs` from now on.
    void set_jobs(JobRunner* jobs) noexcept { jobs_ = jobs; }

    struct Call;  // one call being answered (internal)

  private:
    static int on_message(WebKitUserContentManager*, void* value, void* reply, void* self) noexcept;
    void handle(std::string_view text, std::shared_ptr<Call> call);

    HostContext& host_;
    std::string secret_;
    CommandWorker* worker_ = nullptr;
    JobRunner* jobs_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    unsigned long handler_id_ = 0;
};

// Dispatches a CustomEvent named `name` with `detail` on the page's window
// shown in `view` (nothing when `view` is null). Main thread only.
void emit_page_event(WebKitWebView* view, std::string_view name, const Json& detail);

}  // namespace kvo::shell
