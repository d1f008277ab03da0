/*
 * Thin POSIX helpers: write_all loops write(2) until every byte is out, and make_dirs recurses up
 * to the first parent that exists, then makes each missing folder on the way back down.
 * make_one_dir treats an existing folder as success, and errors come back as errno values, 0
 * meaning success.
 */
#include "kvo/base/files.hpp"

#include <sys/stat.h>

namespace kvo {
namespace {

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder (also one made by a concurrent caller, or a
// link to a folder) is success.
int make_one_dir(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    const int err = errno;
    // EEXIST alone is not enough, since a file of that name also gives it; stat, which follows
    // links, tells the two apart.
    if (err == EEXIST && is_dir(path)) return 0;
    return err;
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing is reported as ENOSPC rather than retried, so the loop cannot
        // spin forever.
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int make_dirs(const std::string& path, mode_t mode, std::string* failed) noexcept {
    try {
        if (path.find('\0') != std::string::npos || path.empty()) return ENOENT;
        auto fail_at = [&](int err, const std::string& at) {
            if (failed != nullptr && err != 0) *failed = at;
            return err;
        };
        const int err = make_one_dir(path, mode);
        if (err != ENOENT) return fail_at(err, path);
        // A parent is missing: make the parents first, then this one.
        std::string::size_type end = path.size();
        while (end > 1 && path[end - 1] == '/') --end;
        // Example: "a/b//" trims to end 3, and the slash at 1 gives the parent "a". A single name,
        // or a parent that is "/", leaves nothing to recurse into, so the ENOENT stands.
        const auto slash = path.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0) return fail_at(err, path);
        const int parent_err = make_dirs(path.substr(0, slash), mode, failed);
        if (parent_err != 0) return parent_err;
        return fail_at(make_one_dir(path, mode), path);
    } catch (...) {
        // Building the parent's substring can throw; the function is noexcept, so any throw
        // becomes ENOMEM.
        return ENOMEM;
    }
}

}  // namespace kvo
