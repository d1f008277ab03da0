#include "process_control.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <glib.h>

#include "kvo/host/updater_service.hpp"

namespace kvo::shell {
namespace {

gboolean exit_now(gpointer data) noexcept {
    std::fflush(nullptr);
    std::exit(GPOINTER_TO_INT(data));
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

}  // namespace

std::string restart_program_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "/proc/self/exe";
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) {
        std::string replaced = path.substr(0, path.size() - kDeleted.size());
        if (::access(replaced.c_str(), X_OK) == 0) return replaced;
        return "/proc/self/exe";
    }
    return path;
}

void exit_app(int code, HostAnswer answer) {
    try {
        answer(Json());
    } catch (...) {
    }
    // Let the answer go out before the process ends.
    g_idle_add_full(G_PRIORITY_LOW, exit_now, GINT_TO_POINTER(code), nullptr);
}

void restart_app(HostAnswer answer) {
    std::vector<std::string> args = own_arguments();
    // An installed copy starts its installation's current version, which an
    // update may just have switched to.
    const std::string program = updater_restart_program(restart_program_path()).string();
    if (args.empty()) args.push_back(program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    // Descriptors we inherited or opened without close-on-exec (the web
    // processes' sockets among them) must not leak into the new process.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    const int err = errno;
    try {
        answer(fail(std::string("cannot restart: ") + std::strerror(err)));
    } catch (...) {
    }
}

}  // namespace kvo::shell
