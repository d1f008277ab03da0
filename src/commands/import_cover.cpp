// import_cover_to_library: turns one picture the user picked into a stored
// cover under covers/, named by a fresh UUID.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "commands/commands.hpp"
#include "commands/cover_pipeline.hpp"
#include "commands/library_dirs.hpp"
#include "commands/sys_error.hpp"
#include "commands/unique_fd.hpp"
#include "kvo/base/uuid.hpp"

namespace kvo::commands {

namespace {

// The whole file, or the errno that stopped the read.
std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer. Anything that is not a regular
    // file is refused after fstat.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    // A directory is reported as EISDIR; any other non-regular file is reported as EINVAL.
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    std::vector<std::uint8_t> bytes;
    try {
        // The fstat size is only a first guess; an empty file goes straight to the EOF probe.
        bytes.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
    std::size_t got = 0;
    while (true) {
        // When the buffer is full, a one-byte probe tells EOF from growth. On growth the buffer is
        // enlarged by half plus 4096: 10000 bytes plus the probe gives 10001, resized to 10001 +
        // 5000 + 4096 = 19097.
        if (got == bytes.size()) {
            // The file may have grown since fstat: keep reading until EOF.
            std::uint8_t probe = 0;
            const ssize_t n = ::read(fd.get(), &probe, 1);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            bytes.push_back(probe);
            bytes.resize(bytes.size() + (bytes.size() >> 1) + 4096);
            ++got;
            continue;
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // This drops the unused tail that the growth step added.
    bytes.resize(got);
    return bytes;
}

// Loops over partial writes and EINTR, and returns 0 or the errno that stopped the write.
int write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

Result<std::string> import_cover_to_library(const std::string& root_dir,
                                            const std::string& cover_source_path) {
    const LibraryDirs dirs = KVO_TRY(ensure_dirs(root_dir));

    struct stat st {};
    // Any stat failure, not only a missing file, gets this message.
    if (::stat(cover_source_path.c_str(), &st) != 0) return fail("El archivo de portada no existe");

    // Folds read, decode and encode failures into one message, each prefixed with its stage.
    auto jpeg = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> {
        auto source = read_whole_file(cover_source_path);
        if (!source) return std::unexpected("read cover failed: " + os_error_text(source.error()));
        auto cover = make_cover_jpeg(*source);
        if (cover) return std::move(*cover);
        const char* prefix = cover.error().stage == CoverStage::Decode ? "decode cover failed: "
                                                                       : "encode jpeg failed: ";
        return std::unexpected(prefix + cover.error().message);
    }();
    if (!jpeg) return fail(std::move(jpeg.error()));

    // A new file every time: O_EXCL guarantees that no existing file is ever
    // replaced, even in the astronomically unlikely case of a repeated UUID.
    for (int attempt = 0;; ++attempt) {
        const std::string name = "cover_" + new_uuid_v4() + ".jpg";
        const std::string path = join_path(dirs.covers, name);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            // Only EEXIST is retried, at most eight times, so at most nine names are tried. Any
            // other error fails at once.
            if (errno == EEXIST && attempt < 8) continue;
            return fail("write cover failed: " + os_error_text(errno));
        }
        int err = write_all(fd.get(), *jpeg);
        // A failing close counts like a failing write, so it also removes the file.
        if (err == 0) err = fd.close_reporting();
        if (err != 0) {
            // A cut-off picture is worse than none; nothing refers to it yet.
            fd.reset();
            ::unlink(path.c_str());
            return fail("write cover failed: " + os_error_text(err));
        }
        // The path is returned relative to the library root, with a '/' separator.
        return "covers/" + name;
    }
}

}  // namespace kvo::commands
