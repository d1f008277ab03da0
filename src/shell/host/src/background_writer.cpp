/*
 * Runs file writes on one GLib pool thread and hands each outcome back to the main loop. A
 * heap-allocated Job carries the request, the callback and the result. The worker fills in the
 * result with write_file_atomically and queues an idle source; there the callback runs and the Job
 * is deleted. When the push fails, the Job takes the same idle path carrying an error.
 */
#include "background_writer.hpp"

#include <glib.h>

#include "atomic_file.hpp"

namespace kvo::shell {
namespace {

struct Job {
    std::string dir, name, bytes;
    std::function<void(Result<void>)> done;
    Result<void> result;
};

// The Job is deleted whether or not the callback throws, so each Job is freed exactly here.
gboolean finish_on_main_loop(gpointer data) noexcept {
    Job* job = static_cast<Job*>(data);
    try {
        job->done(std::move(job->result));
    } catch (...) {
        // The callback answers the page; nothing above us to tell.
    }
    delete job;
    return G_SOURCE_REMOVE;
}

void write_job(gpointer data, gpointer) noexcept {
    Job* job = static_cast<Job*>(data);
    try {
        job->result = write_file_atomically(job->dir, job->name, job->bytes);
    } catch (...) {
        job->result = fail("settings store: cannot write " + job->dir + "/" + job->name);
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, finish_on_main_loop, job, nullptr);
}

GThreadPool* writer() {
    // One thread at most: jobs run one after another in the order pushed.
    static GThreadPool* pool = g_thread_pool_new(write_job, nullptr, 1, FALSE, nullptr);
    return pool;
}

}  // namespace

void write_in_background(std::string dir, std::string name, std::string bytes,
                         std::function<void(Result<void>)> done) {
    auto* job = new Job{std::move(dir), std::move(name), std::move(bytes), std::move(done), {}};
    GError* error = nullptr;
    if (!g_thread_pool_push(writer(), job, &error)) {
        job->result = fail(std::string("settings store: cannot start the writer: ") + error->message);
        g_error_free(error);
        g_idle_add_full(G_PRIORITY_DEFAULT, finish_on_main_loop, job, nullptr);
    }
}

}  // namespace kvo::shell
