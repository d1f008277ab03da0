#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kvo/base/files.hpp"
#include "kvo/base/secret.hpp"

namespace kvo::shell {
namespace {

std::unexpected<Error> os_error(std::string_view what, const std::string& path, int err) {
    return fail("settings store: " + std::string(what) + " " + path + ": " + std::strerror(err));
}

std::string random_suffix() {
    if (auto hex = random_hex(6)) return *std::move(hex);
    // Uniqueness only matters against our own earlier leftovers; O_EXCL
    // catches any collision.
    const auto t = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(time(nullptr));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int shift = 44; shift >= 0; shift -= 4) out += kDigits[(t >> shift) & 15];
    return out;
}

// The folder a message names: the first of `path` and its parents that is
// missing while its own parent is there (the one that could not be made, also
// when the path runs through a file or a folder that cannot be searched).
std::string first_missing_folder(std::string path) {
    for (;;) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return path;
        const std::string parent = path.substr(0, slash);
        struct stat st {};
        if (::stat(parent.c_str(), &st) == 0) return path;
        path = parent;
    }
}

}  // namespace

Result<void> make_folders(const std::string& dir) {
    if (dir.empty()) return fail("settings store: no data folder");
    std::string failed;
    const int err = make_dirs(dir, 0700, &failed);
    // A file where the folder should be is reported below, as before.
    if (err != 0 && !(err == EEXIST && failed == dir)) {
        return os_error("cannot create folder", first_missing_folder(failed), err);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error("cannot open folder", dir, errno);
    if (!S_ISDIR(st.st_mode)) return os_error("cannot open folder", dir, ENOTDIR);
    return {};
}

Result<void> write_file_atomically(const std::string& dir, std::string_view name,
                                   std::string_view bytes) {
    KVO_TRY_VOID(make_folders(dir));
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return os_error("cannot open folder", dir, errno);

    const std::string target(name);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = "." + target + ".tmp-" + random_suffix();
        fd = ::openat(dir_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return os_error("cannot create a file in", dir, errno);
    }
    if (fd < 0) return os_error("cannot create a file in", dir, EEXIST);
    UniqueFd file(fd);

    auto discard = [&](std::string_view what, int err) {
        ::unlinkat(dir_fd.get(), temp.c_str(), 0);
        return os_error(what, dir + "/" + target, err);
    };
    if (int err = write_all(file.get(), bytes.data(), bytes.size()); err != 0)
        return discard("cannot write", err);
    if (::fsync(file.get()) != 0) return discard("cannot write", errno);
    if (int err = file.close_reporting(); err != 0) return discard("cannot write", err);
    if (::renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), target.c_str()) != 0)
        return discard("cannot replace", errno);
    // The rename is durable only once the folder's entry is on disk.
    if (::fsync(dir_fd.get()) != 0) return os_error("cannot write", dir, errno);
    return {};
}

}  // namespace kvo::shell
