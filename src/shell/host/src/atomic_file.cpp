#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kvo::shell {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close (a late write error) is seen.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

std::unexpected<Error> os_error(std::string_view what, const std::string& path, int err) {
    return fail("settings store: " + std::string(what) + " " + path + ": " + std::strerror(err));
}

std::string random_suffix() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness only matters against our own earlier leftovers; O_EXCL
        // catches any collision.
        const auto t =
            static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(time(nullptr));
        std::memcpy(bytes, &t, sizeof bytes);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

Result<void> make_folders(const std::string& dir) {
    if (dir.empty()) return fail("settings store: no data folder");
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return os_error("cannot create folder", part, errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error("cannot open folder", dir, errno);
    if (!S_ISDIR(st.st_mode)) return os_error("cannot open folder", dir, ENOTDIR);
    return {};
}

Result<void> write_file_atomically(const std::string& dir, std::string_view name,
                                   std::string_view bytes) {
    KVO_TRY_VOID(make_folders(dir));
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    Fd file(fd);

    auto discard = [&](std::string_view what, int err) {
        ::unlinkat(dir_fd.get(), temp.c_str(), 0);
        return os_error(what, dir + "/" + target, err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard("cannot write", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return discard("cannot write", errno);
    if (file.close() != 0) return discard("cannot write", errno);
    if (::renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), target.c_str()) != 0)
        return discard("cannot replace", errno);
    // The rename is durable only once the folder's entry is on disk.
    if (::fsync(dir_fd.get()) != 0) return os_error("cannot write", dir, errno);
    return {};
}

}  // namespace kvo::shell
