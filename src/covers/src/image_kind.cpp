// The cover of a picture file, through every picture decoder.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media.hpp"

namespace kvo::covers {

namespace {

// Reads from the start when the descriptor can seek. On a pipe (ESPIPE) it reads on from where it
// is. It reads in 64 KiB chunks until end of file and retries reads interrupted by a signal.
Result<std::vector<std::uint8_t>> read_all(int fd) {
    std::vector<std::uint8_t> bytes;
    if (::lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return fail(std::string("read: ") + std::strerror(errno));
    std::uint8_t buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("read: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> picture_cover(std::span<const std::uint8_t> bytes) {
    auto jpeg = codec::make_cover_jpeg(bytes);
    if (!jpeg) return fail(std::move(jpeg.error().message));
    return std::move(*jpeg);
}

Result<std::vector<std::uint8_t>> image_cover(int fd, const std::string&) {
    const auto bytes = KVO_TRY(read_all(fd));
    return picture_cover(bytes);
}

}  // namespace kvo::covers
