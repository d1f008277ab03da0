#pragma once
// The few POSIX file helpers every library needs: an owner for a file
// descriptor, a write that finishes, a folder made with its parents, and a
// folder removed with everything in it.
// Errors are errno values (0 for success), for the caller to word.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace kvo {

// Owner of one POSIX file descriptor; closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result (a delayed write error shows here).
    [[nodiscard]] int close_reporting() {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0 || ::close(fd) == 0) return 0;
        return errno == EINTR ? 0 : errno;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Writes all `size` bytes, going on after partial writes and EINTR.
[[nodiscard]] int write_all(int fd, const void* data, std::size_t size) noexcept;

// Makes the folder `path` and any missing parents with `mode` (before the
// umask). A folder that exists already, or a link to one, is success; a
// path with a NUL names no folder (ENOENT). On failure `failed`, when given,
// is set to the folder whose mkdir failed.
[[nodiscard]] int make_dirs(const std::string& path, mode_t mode,
                            std::string* failed = nullptr) noexcept;

// Removes the folder `path` with everything in it, depth first. Links met
// inside are removed themselves, never followed; if `path` itself is a link
// only the link goes. Removal goes on past failures where it can; returns 0,
// or the errno of the first failure. A missing path, or one holding a NUL
// (which names no file), is 0 with nothing removed.
[[nodiscard]] int remove_tree(const std::string& path);

}  // namespace kvo
