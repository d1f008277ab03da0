// Starting the cover maker under its limits and reading what it answers.

#include "kvo/covers/child.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>

#include "kvo/base/files.hpp"

extern char** environ;

namespace kvo::covers {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kMaxReason = 4096;

// socket() is refused (EACCES) for every family but AF_UNIX; every other
// call is let through.
const sock_filter kSocketFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// In the forked child, before exec: only calls that are safe after fork.
[[noreturn]] void become_child(int input, int out, int err, const ChildLimits& limits, const char* program,
                               char* const argv[]) {
    ::setpgid(0, 0);
    if (::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // No network: a namespace of its own with no interface but a downed
    // loopback; where unprivileged namespaces are refused, a filter.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        sock_fprog program_filter{static_cast<unsigned short>(std::size(kSocketFilter)),
                                  const_cast<sock_filter*>(kSocketFilter)};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_filter) != 0)
            ::_exit(121);
    }
    const auto limit = [](int resource, rlim_t value, rlim_t hard) {
        const rlimit r{value, hard};
        if (::setrlimit(resource, &r) != 0) ::_exit(122);
    };
    if (limits.address_space) limit(RLIMIT_AS, limits.address_space, limits.address_space);
    // SIGXCPU at the limit; the hard limit's SIGKILL a second later only
    // for a child that ignores it.
    limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);
    limit(RLIMIT_FSIZE, limits.file_size, limits.file_size);
    limit(RLIMIT_NOFILE, limits.max_files, limits.max_files);
    limit(RLIMIT_CORE, 0, 0);
    // Below the app's own priority, whatever that is (getpriority may answer
    // -1 for a nice value of -1; errno tells the two apart).
    errno = 0;
    if (const int ours = ::getpriority(PRIO_PROCESS, 0); limits.niceness > 0 && errno == 0)
        ::setpriority(PRIO_PROCESS, 0, std::min(19, ours + limits.niceness));
    ::execve(program, argv, environ);
    ::_exit(127);
}

std::string signal_reason(int sig, const ChildLimits& limits) {
    switch (sig) {
        case SIGXCPU:
            return "killed: CPU time limit of " + std::to_string(limits.cpu_seconds) + " s exceeded";
        case SIGXFSZ:
            return "killed: tried to write a file";
        case SIGSYS:
            return "killed: a forbidden system call";
        default:
            return std::string("crashed: ") + ::strsignal(sig);
    }
}

std::string first_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto nl = text.rfind('\n');  // the last line: the reason comes after any library noise
    if (nl != std::string::npos) text = text.substr(nl + 1);
    return text;
}

}  // namespace

ChildLimits default_limits() {
    ChildLimits limits;
    if (kSanitized) limits.address_space = 0;
    return limits;
}

std::string cover_maker_path() {
    if (const char* env = std::getenv("KVO_COVER_MAKER"); env && *env) return env;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "kvo-cover-maker";
    std::string self(buf, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "kvo-cover-maker";
}

std::string cover_program_path(SourceKind kind) {
    const std::string maker = cover_maker_path();
    return maker.substr(0, maker.rfind('/') + 1) + "kvo-cover-maker-" + std::string(source_kind_name(kind));
}

void prepare_media_registry(const ChildLimits& limits) {
    // Once per process and registry place (the environment says where).
    static std::mutex mutex;
    static std::vector<std::string> prepared;
    std::string place;
    for (const char* name : {"GST_REGISTRY", "GST_REGISTRY_1_0", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        place += std::string(value ? value : "") + '\n';
    }
    const std::lock_guard lock(mutex);
    if (std::find(prepared.begin(), prepared.end(), place) != prepared.end()) return;
    prepared.push_back(place);
    [&limits] {
        const std::string program = cover_program_path(SourceKind::video);
        UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!nothing.valid()) return;
        ChildLimits writing = limits;
        writing.file_size = 256u << 20;
        std::string arg0 = "kvo-cover-maker-video", arg1 = "--media-registry";
        char* const argv[] = {arg0.data(), arg1.data(), nullptr};
        const pid_t pid = ::fork();
        if (pid < 0) return;
        if (pid == 0) become_child(nothing.get(), nothing.get(), nothing.get(), writing, program.c_str(), argv);
        ::setpgid(pid, pid);
        // Whatever comes of it, covers are made: with the registry, or by the
        // scan each child makes without one.
        const auto deadline = Clock::now() + limits.wall;
        int status = 0;
        while (true) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) break;
            if (Clock::now() >= deadline) {
                ::kill(-pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(10000);
        }
        ::kill(-pid, SIGKILL);  // anything it left in its group
    }();
}

Result<std::vector<std::uint8_t>> run_cover_maker(const std::string& path, const ChildLimits& limits) {
    if (path.find('\0') != std::string::npos) return fail("the file does not exist");
    // O_NONBLOCK: a FIFO must not hang the open; only regular files are read.
    UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!input.valid()) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(input.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    if (st.st_size == 0) return fail("the file is empty");
    ::fcntl(input.get(), F_SETFL, 0);
    // The kind is told here, from the first bytes (read, never decoded), and
    // the child is that kind's program from its start: no program before it
    // to tell the kind and hand over, which cost a second start per cover.
    std::uint8_t head[1024];
    const ssize_t got = ::pread(input.get(), head, sizeof head, 0);
    const SourceKind kind =
        got > 0 ? sniff_source({head, static_cast<std::size_t>(got)}, path) : SourceKind::unknown;
    if (kind == SourceKind::video || kind == SourceKind::audio) prepare_media_registry(limits);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    const std::string program = kind == SourceKind::unknown ? cover_maker_path() : cover_program_path(kind);
    std::string arg0 = program.substr(program.rfind('/') + 1), arg1 = path;
    char* const argv[] = {arg0.data(), arg1.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) become_child(input.get(), out_write.get(), err_write.get(), limits, program.c_str(), argv);
    ::setpgid(pid, pid);  // also here, so the kill below never misses the group
    out_write.reset();
    err_write.reset();
    input.reset();

    std::vector<std::uint8_t> output;
    std::string reason;
    std::string killed;
    const auto deadline = Clock::now() + limits.wall;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            killed = "killed: wall time of " + std::to_string(limits.wall.count()) + " ms exceeded";
            break;
        }
        pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            killed = std::string("poll: ") + std::strerror(errno);
            break;
        }
        std::uint8_t buf[65536];
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(out_read.get(), buf, sizeof buf);
            if (n > 0) output.insert(output.end(), buf, buf + n);
            else if (n == 0 || errno != EINTR) out_open = false;
            if (output.size() > limits.max_output) {
                killed = "killed: more than " + std::to_string(limits.max_output) + " bytes of output";
                break;
            }
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(err_read.get(), buf, sizeof buf);
            if (n > 0) {
                reason.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
                if (reason.size() > kMaxReason) reason.erase(0, reason.size() - kMaxReason);
            } else if (n == 0 || errno != EINTR) {
                err_open = false;
            }
        }
    }
    if (!killed.empty()) ::kill(-pid, SIGKILL);
    // The child is waited for without being reaped, so that its group id
    // cannot be taken by another process before whatever it left running in
    // its group is killed with it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed.empty()) return fail(killed);
    if (WIFSIGNALED(status)) return fail(signal_reason(WTERMSIG(status), limits));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 127) return fail("the cover maker could not be started (" + program + ")");
    if (code != 0) {
        reason = first_line(std::move(reason));
        return fail(reason.empty() ? "failed with status " + std::to_string(code) : reason);
    }
    if (output.size() < 4 || output[0] != 0xFF || output[1] != 0xD8 || output[output.size() - 2] != 0xFF ||
        output.back() != 0xD9)
        return fail("the cover maker answered something that is not a JPEG");
    return output;
}

}  // namespace kvo::covers
