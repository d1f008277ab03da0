/*
 * Sets or clears the file-system immutable attribute with the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS
 * ioctls. ImmutableFlag sets the attribute when it is built and clears it in its destructor, but
 * only if setting succeeded.
 */
#include "test_support/immutable_flag.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kvo::test {

bool set_immutable(const std::filesystem::path& path, bool on, std::string* why_not) {
    // A read-only descriptor is enough for the flag ioctls, and it opens folders as well as files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why_not) *why_not = std::string("open: ") + std::strerror(errno);
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; every other attribute bit that was read is written back
        // unchanged.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok && why_not) *why_not = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
    ::close(fd);
    return ok;
}

ImmutableFlag::ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) {
    ok_ = set_immutable(path_, true, &why_not_);
}

ImmutableFlag::~ImmutableFlag() {
    if (ok_) set_immutable(path_, false);
}

}  // namespace kvo::test
