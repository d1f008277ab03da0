/*
 * Forks a child that runs the job; the job's report callback writes one byte into a pipe. The
 * parent counts bytes until the requested number arrive or the pipe closes. It then waits the
 * given delay, kills the child with SIGKILL and reaps it.
 */
#include "test_support/kill_at_random.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kvo::test {

void kill_after_reports(const std::function<void(const std::function<void()>& report)>& job, int reports,
                        int micros) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        job([&] {
            const char byte = 1;
            (void)!::write(fds[1], &byte, 1);
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[64];
    for (int got = 0; got < reports;) {
        // Each read asks for no more than the bytes still owed, capped at the buffer size. End of
        // file, which comes when the child exits and closes its write end, or an error stops the
        // wait early.
        const ssize_t n = ::read(fds[0], buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(reports - got)));
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
}

}  // namespace kvo::test
