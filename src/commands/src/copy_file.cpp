#include "copy_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "kvo/base/files.hpp"

namespace kvo::commands {

namespace {

// Errors after which copy_file_range cannot work for this pair of files but
// a plain loop may: another file system, an old kernel, a special file.
bool range_copy_unsupported(int err) {
    return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EBADF ||
           err == EPERM || err == ETXTBSY;
}

int copy_by_loop(int src_fd, int dst_fd) {
    constexpr std::size_t kChunk = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
    while (true) {
        const ssize_t n = ::read(src_fd, buffer.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int err = write_all(dst_fd, buffer.get(), static_cast<std::size_t>(n)); err != 0)
            return err;
    }
}

}  // namespace

int copy_file_contents(int src_fd, int dst_fd, off_t size) {
    if (::ioctl(dst_fd, FICLONE, src_fd) == 0) return 0;

    off_t copied = 0;
    while (true) {
        const ssize_t n =
            ::copy_file_range(src_fd, nullptr, dst_fd, nullptr, static_cast<size_t>(1) << 30, 0);
        if (n > 0) {
            copied += n;
            // All there: no second call only to be told of the end.
            if (size > 0 && copied >= size) return 0;
            continue;
        }
        if (n == 0) {
            // Some files report a size of zero yet have content (those of
            // /proc, for one): if nothing came through, read them instead.
            if (copied == 0 && size == 0) return copy_by_loop(src_fd, dst_fd);
            return 0;
        }
        if (errno == EINTR) continue;
        if (copied == 0 && range_copy_unsupported(errno)) return copy_by_loop(src_fd, dst_fd);
        return errno;
    }
}

}  // namespace kvo::commands
