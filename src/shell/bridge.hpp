#pragma once
// The bridge between the page and the program.
//
// The native handler lives in its own script world ("kvo"), so neither the
// page's scripts nor any iframe can reach it directly; a relay injected in
// that world, only into the top frame and only on the page's own origin,
// forwards the page's calls with the per-launch secret. Calls without the
// secret are refused.
//
// A call named "plugin:<service>|<op>" is a host operation: it passes the
// permission table and runs on the main thread. Any other name is a backend
// command: it is queued on the command worker and answered from the main
// loop. Every call is answered exactly once; a failure carries the plain
// message.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/command_worker.hpp"
#include "shell/host_services.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kvo::shell {

class Bridge {
  public:
    // `services`: the host services registered at start, by name ("dialog",
    // "store", …); calls to any other service are unknown commands.
    Bridge(HostContext& host, std::span<const std::string_view> services, std::string secret);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the handler and the scripts. `file_base` is the file
    // server's URL prefix used by convertFileSrc.
    void install(WebKitUserContentManager* ucm, std::string_view page_origin_pattern,
                 std::string_view file_base);

    // Backend commands go to `worker` from now on; before, they are refused.
    void set_worker(CommandWorker* worker) noexcept { worker_ = worker; }

    struct Call;  // one call being answered (internal)

  private:
    static int on_message(WebKitUserContentManager*, void* value, void* reply, void* self) noexcept;
    void handle(std::string_view text, std::shared_ptr<Call> call);

    HostContext& host_;
    std::span<const std::string_view> services_;
    std::string secret_;
    CommandWorker* worker_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    unsigned long handler_id_ = 0;
};

}  // namespace kvo::shell
