// import_cover_to_library: turns one picture the user picked into a stored
// cover under covers/, named by a fresh UUID.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "kvo/commands/commands.hpp"
#include "kvo/commands/import_files.hpp"
#include "kvo/codec/cover_pipeline.hpp"
#include "library_dirs.hpp"
#include "sys_error.hpp"
#include "kvo/base/files.hpp"
#include "kvo/base/uuid.hpp"

namespace kvo::commands {

namespace {

struct ReadFailure {
    int error_number = 0;       // the read failed: errno
    std::string not_a_picture;  // or the first bytes already rule the file out
};

// The whole file. Its first bytes are looked at before the rest is read, so
// a large file that is no picture at all (a video dropped as a cover) is
// turned away without being loaded.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_picture_file(const std::string& path) {
    auto error = [](int e) { return std::unexpected(ReadFailure{e, {}}); };
    // O_NONBLOCK: opening a FIFO must not hang; only regular files are read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return error(errno);
    if (S_ISDIR(st.st_mode)) return error(EISDIR);
    if (!S_ISREG(st.st_mode)) return error(EINVAL);

    // The first bytes, until 16 are in or the file ends.
    std::uint8_t head[16];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (auto reason = codec::unsupported_picture_reason({head, got}))
        return std::unexpected(ReadFailure{0, std::move(*reason)});

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(std::max(static_cast<std::size_t>(st.st_size), got));
    } catch (const std::bad_alloc&) {
        return error(ENOMEM);
    }
    std::copy(head, head + got, bytes.begin());
    while (true) {
        std::uint8_t probe[4096];
        // Once the expected size is in, a small read checks for EOF; only
        // if the file grew since fstat does the buffer grow with it.
        const bool full = got == bytes.size();
        std::uint8_t* into = full ? probe : bytes.data() + got;
        const ssize_t n = ::read(fd.get(), into, full ? sizeof probe : bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(errno);
        if (n == 0) break;
        if (full) {
            try {
                bytes.insert(bytes.end(), probe, probe + n);
            } catch (const std::bad_alloc&) {
                return error(ENOMEM);
            }
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The stored JPEG made from the picture at `path`, or the command's message.
// The source bytes are let go as soon as the picture is made.
std::expected<std::vector<std::uint8_t>, std::string> cover_from_file(const std::string& path) {
    auto source = read_picture_file(path);
    if (!source) {
        if (!source.error().not_a_picture.empty())
            return std::unexpected("decode cover failed: " + source.error().not_a_picture);
        return std::unexpected("read cover failed: " + os_error_text(source.error().error_number));
    }
    auto cover = codec::make_cover_jpeg(*source);
    if (cover) return std::move(*cover);
    const char* prefix = cover.error().stage == codec::CoverStage::Decode ? "decode cover failed: "
                                                                   : "encode jpeg failed: ";
    return std::unexpected(prefix + cover.error().message);
}

// Writes the cover as covers/<name>; O_EXCL guarantees that no existing
// file is ever replaced. EEXIST is reported as the error's code.
Result<std::string> write_cover(const LibraryDirs& dirs, const std::string& name,
                                const std::vector<std::uint8_t>& jpeg) {
    const std::string path = join_path(dirs.covers, name);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        const int err = errno;
        return fail("write cover failed: " + os_error_text(err), err);
    }
    int err = write_all(fd.get(), jpeg.data(), jpeg.size());
    if (err == 0) err = fd.close_reporting();
    if (err != 0) {
        // A cut-off picture is worse than none; nothing refers to it yet.
        fd.reset();
        ::unlink(path.c_str());
        return fail("write cover failed: " + os_error_text(err), err);
    }
    return "covers/" + name;
}

Result<std::vector<std::uint8_t>> cover_bytes(const std::string& root_dir, const std::string& source_path,
                                              LibraryDirs& dirs) {
    dirs = KVO_TRY(ensure_dirs(root_dir));
    struct stat st {};
    if (contains_nul(source_path) || ::stat(source_path.c_str(), &st) != 0)
        return fail("El archivo de portada no existe");
    auto jpeg = cover_from_file(source_path);
    if (!jpeg) return fail(std::move(jpeg.error()));
    return std::move(*jpeg);
}

}  // namespace

Result<std::string> import_cover_to_library(const std::string& root_dir,
                                            const std::string& cover_source_path) {
    LibraryDirs dirs;
    const auto jpeg = KVO_TRY(cover_bytes(root_dir, cover_source_path, dirs));
    // A new name every time, even in the astronomically unlikely case of a
    // repeated UUID.
    for (int attempt = 0;; ++attempt) {
        auto written = write_cover(dirs, "cover_" + new_uuid_v4() + ".jpg", jpeg);
        if (written || written.error().code != EEXIST || attempt >= 8) return written;
    }
}

namespace {

Result<void> check_cover_name(const std::string& cover_name) {
    if (cover_name.empty() || cover_name.find('/') != std::string::npos || contains_nul(cover_name) ||
        cover_name == "." || cover_name == "..")
        return fail("write cover failed: " + os_error_text(EINVAL), EINVAL);
    return {};
}

}  // namespace

Result<std::string> import_cover_as(const std::string& root_dir, const std::string& source_path,
                                    const std::string& cover_name) {
    KVO_TRY_VOID(check_cover_name(cover_name));
    LibraryDirs dirs;
    const auto jpeg = KVO_TRY(cover_bytes(root_dir, source_path, dirs));
    return write_cover(dirs, cover_name, jpeg);
}

Result<std::string> store_cover_as(const std::string& root_dir, const std::string& cover_name,
                                   const std::vector<std::uint8_t>& jpeg) {
    KVO_TRY_VOID(check_cover_name(cover_name));
    const LibraryDirs dirs = KVO_TRY(ensure_dirs(root_dir));
    return write_cover(dirs, cover_name, jpeg);
}

}  // namespace kvo::commands
