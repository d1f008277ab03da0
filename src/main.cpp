// kvo-lumbrel: start-up.
//
// 1. build the application context on a thread with an 8 MiB stack;
// 2. run the shell's event loop until the window closes, with the setup
// hook that makes the in-memory catalogue (the shell's bridge hands the
// page's commands to the dispatcher, its host operations to the table in
// src/shell/host/src/host_operations.cpp).
// Start-up failures end the process with status 101 and one line on
// standard error. Nothing of the program's own runs at shutdown.

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "kvo/config/app_context.hpp"
#include "kvo/catalog/server.hpp"
#include "kvo/shell/application.hpp"

namespace {

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    kvo::Result<kvo::config::AppContext> result = kvo::fail("the context was not built");
};

void* build_context(void* data) noexcept {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result = kvo::config::build_app_context(kvo::web::page_files());
    } catch (const std::exception& e) {
        job->result = kvo::fail(e.what());
    } catch (...) {
        job->result = kvo::fail("unexpected failure");
    }
    return nullptr;
}

// Every connection of the local-file server, every catalogue file and every
// open dialog takes a descriptor; the usual soft limit of 1024 is far below
// what the system allows. A failure leaves the limit as it was.
void raise_descriptor_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    raise_descriptor_limit();
    kvo::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            options.automation = true;
        } else {
            std::fprintf(stderr,
                         "kvo-lumbrel: unknown option %s (the only option is --automation)\n",
                         argv[i]);
            return 2;
        }
    }

    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return kFatalStatus;
    }
    pthread_setname_np(thread, "kvo-context");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr,
                     "error: the generated application context failed during its creation: %s\n",
                     job.result.error().message.c_str());
        return kFatalStatus;
    }

    return kvo::shell::run(
        *job.result, options, [] { return kvo::server::make_in_memory_state(); }, argv[0]);
}
