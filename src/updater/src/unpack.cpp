/*
 * Unpacks a gzip-compressed tar archive into a destination folder given by descriptor. It accepts
 * only regular files, folders and symbolic links whose names and targets stay inside that folder.
 * GzStream inflates the archive descriptor on demand, across concatenated gzip members.
 * Unpacker::run pulls 512-byte headers from it, verifies each checksum, and lets GNU long-name
 * ('L', 'K') and pax ('x') entries override the name and link of the next entry only. Each entry
 * then goes to make_file, open_dir or make_link, which walk down from dest_ one component at a
 * time with the *at calls and never follow a link. UnpackLimits caps the entry count and total
 * file bytes; after the end marker the rest of the stream is drained so gzip trailers are
 * verified, and the destination's filesystem is synced.
 */
#include "kvo/updater/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kvo/base/files.hpp"

namespace kvo::updater {
namespace {

// Tar header and padding unit; every header and every data area is consumed in whole blocks of
// this size.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxNameComponent = 255;
// Cap on the data of one metadata entry ('L', 'K', 'x', 'g') and on the length a pax record may
// declare.
constexpr std::uint64_t kMaxMetaBytes = 64 * 1024;
// tar pads an archive with zeros to a whole record (10 KiB by default); more
// than this after the end marker is not padding.
constexpr std::uint64_t kMaxTrailingBytes = 1 << 20;

std::unexpected<Error> refuse(const std::string& why) {
    return fail("update archive refused: " + why);
}

std::unexpected<Error> os_fail(const std::string& what, int err) {
    return fail("update archive: cannot " + what + ": " + std::strerror(err));
}

// The decompressed bytes of a gzip file (concatenated members too).
class GzStream {
  public:
    // 16 + MAX_WBITS makes zlib expect a gzip wrapper. If setup fails, ok_ stays false and every
    // read reports the failure instead.
    explicit GzStream(int fd) : fd_(fd), in_(1 << 16) {
        ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzStream() {
        if (ok_) inflateEnd(&zs_);
    }
    GzStream(const GzStream&) = delete;
    GzStream& operator=(const GzStream&) = delete;

    // Fills `n` bytes; fewer only when the data ends.
    Result<std::size_t> read(void* out, std::size_t n) {
        if (!ok_) return fail("update archive: cannot start decompression");
        zs_.next_out = static_cast<Bytef*>(out);
        zs_.avail_out = static_cast<uInt>(n);
        // Stops when the caller's buffer is full or the compressed data has ended. A later call
        // resumes where zlib left off, since zs_ keeps its input position.
        while (zs_.avail_out > 0 && !done_) {
            if (zs_.avail_in == 0) {
                const ssize_t got = ::read(fd_, in_.data(), in_.size());
                if (got < 0) {
                    if (errno == EINTR) continue;
                    return os_fail("read the download", errno);
                }
                if (got == 0) {
                    // End of file between gzip members is the normal end, and an empty download
                    // also lands here with 0 bytes returned. End of file inside a member means the
                    // data was cut short.
                    if (!member_started_) {
                        done_ = true;
                        break;
                    }
                    return refuse("the compressed data is truncated");
                }
                zs_.next_in = in_.data();
                zs_.avail_in = static_cast<uInt>(got);
            }
            member_started_ = true;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            // After a member ends, bytes still in in_ are decoded as the next member, so trailing
            // bytes that do not form a gzip member are reported as corrupt. Z_BUF_ERROR only means
            // zlib needs more input, which the loop then reads.
            if (rc == Z_STREAM_END) {
                // Another gzip member may follow.
                inflateReset(&zs_);
                member_started_ = false;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                // zlib checks each member's trailer (CRC-32 and length) as
                // it reaches it: "incorrect data check", "incorrect length check".
                return refuse(std::string("the compressed data is corrupt") +
                              (zs_.msg ? std::string(" (") + zs_.msg + ")" : std::string()));
            }
        }
        return n - zs_.avail_out;
    }

  private:
    int fd_;
    std::vector<Bytef> in_;
    z_stream zs_{};
    bool ok_ = false;
    bool done_ = false;
    bool member_started_ = false;
};

// A tar text field need not end in NUL when it fills its width, so the length stops at n or at the
// first NUL.
std::string field(const char* p, std::size_t n) {
    return std::string(p, strnlen(p, n));
}

// Parses a tar numeric field: leading spaces or NULs, then octal digits, then only spaces or NULs.
// Anything else is refused, and a blank field reads as 0.
Result<std::uint64_t> octal(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        // Another digit is refused once v reaches 2^60, so v * 8 + 7 always fits in 64 bits.
        if (v >> 60) return refuse("a number field is too large");
        v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return refuse("a header field is malformed");
    if (!any) return std::uint64_t{0};
    return v;
}

// The tar checksum is the sum of all 512 header bytes taken as unsigned, with the 8-byte checksum
// field at offset 148 counted as spaces. A stored value that does not parse fails the check.
bool checksum_ok(const std::array<char, kBlock>& h) {
    Result<std::uint64_t> stored = octal(h.data() + 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return sum == *stored;
}

// The components of an entry's name; ".." anywhere and absolute names are refused.
Result<std::vector<std::string>> split_name(const std::string& name) {
    if (name.empty()) return refuse("an entry has no name");
    if (name.size() > kMaxPath) return refuse("an entry's name is too long");
    if (name.find('\0') != std::string::npos) return refuse("an entry's name contains NUL");
    if (name[0] == '/') return refuse("absolute name: " + name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= makes the loop also take the text after the last slash. Empty and "." parts are
    // dropped, so "a//./b/" gives ["a", "b"] and "./" gives no parts.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        // Refused in any position, even where it would stay inside the tree, as in "a/../b".
        if (part == "..") return refuse("name leaves the tree: " + name);
        if (part.size() > kMaxNameComponent) return refuse("an entry's name is too long");
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// A link may climb with leading ".." no higher than the tree's top, then
// only name folders below; ".." after a name could climb through another
// link, so it is refused.
Result<void> check_link_target(const std::string& target, std::size_t depth,
                               const std::string& name) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos ||
        target.size() > kMaxPath)
        return refuse("link leaves the tree: " + name + " -> " + target);
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        const std::string part = target.substr(start, slash - start);
        // depth counts the folders above the link. For "a/b/l" it is 2, so "../../x" passes and
        // "../../../x" is refused at the third part; "x/../y" is refused because a name came
        // first.
        if (part == "..") {
            if (named || depth == 0) return refuse("link leaves the tree: " + name + " -> " + target);
            --depth;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = slash + 1;
    }
    return {};
}

struct PaxNames {
    std::string path;
    std::string linkpath;
};

// Each pax record is "LEN KEY=VALUE\n", where LEN counts the whole record including its own digits
// and the newline. For example, "12 path=abc\n" has LEN 12 and yields path "abc". Keys other than
// path and linkpath are skipped.
Result<void> parse_pax(const std::string& data, PaxNames& out) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t space = data.find(' ', pos);
        if (space == std::string::npos) return refuse("an extended header is malformed");
        std::size_t len = 0;
        for (std::size_t i = pos; i < space; ++i) {
            // Checking len before each multiply keeps the accumulated value from overflowing.
            if (data[i] < '0' || data[i] > '9' || len > kMaxMetaBytes)
                return refuse("an extended header is malformed");
            len = len * 10 + static_cast<std::size_t>(data[i] - '0');
        }
        // LEN must reach past its digits and the space. This also rules out LEN 0, with which pos
        // would never advance.
        if (len <= space - pos + 1 || pos + len > data.size() || data[pos + len - 1] != '\n')
            return refuse("an extended header is malformed");
        const std::string record = data.substr(space + 1, pos + len - 1 - (space + 1));
        const std::size_t eq = record.find('=');
        if (eq == std::string::npos) return refuse("an extended header is malformed");
        const std::string key = record.substr(0, eq);
        if (key == "path") out.path = record.substr(eq + 1);
        else if (key == "linkpath") out.linkpath = record.substr(eq + 1);
        pos += len;
    }
    return {};
}

class Unpacker {
  public:
    Unpacker(int archive_fd, int dest_fd, const UnpackLimits& limits)
        : gz_(archive_fd), dest_(dest_fd), limits_(limits) {}

    Result<void> run() {
        std::array<char, kBlock> h{};
        std::string long_name, long_link;
        PaxNames pax;
        std::size_t entries = 0;
        for (;;) {
            KVO_TRY_VOID(read_block(h));
            // The end marker is two zero blocks; a zero block followed by anything else is
            // refused.
            if (is_zero(h)) {
                KVO_TRY_VOID(read_block(h));
                if (!is_zero(h)) return refuse("a header is corrupt");
                KVO_TRY_VOID(read_to_end());
                break;
            }
            if (!checksum_ok(h)) return refuse("a header's checksum is wrong");
            // The count includes metadata headers, since it is raised before their type is looked
            // at.
            if (++entries > limits_.max_entries)
                return refuse("more than " + std::to_string(limits_.max_entries) + " entries");
            const char type = h[156];
            const std::uint64_t size = KVO_TRY(octal(h.data() + 124, 12));

            // Metadata entries only set names for the entry that follows; 'g' data is read and
            // dropped.
            if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
                if (size > kMaxMetaBytes) return refuse("an extended header is too large");
                std::string data = KVO_TRY(read_data(size));
                // A GNU long name ends at its first NUL within the data.
                if (type == 'L') long_name = data.substr(0, strnlen(data.c_str(), data.size()));
                if (type == 'K') long_link = data.substr(0, strnlen(data.c_str(), data.size()));
                if (type == 'x') KVO_TRY_VOID(parse_pax(data, pax));
                continue;
            }

            std::string name = field(h.data(), 100);
            // In a ustar header, a non-empty prefix at offset 345 is joined to the name with '/'.
            if (std::memcmp(h.data() + 257, "ustar", 5) == 0 && h[345] != '\0')
                name = field(h.data() + 345, 155) + "/" + name;
            // For both name and link, the pax value wins, then the GNU long name, then the header
            // field. All three overrides are cleared below, so each applies to one entry only.
            if (!long_name.empty()) name = long_name;
            if (!pax.path.empty()) name = pax.path;
            std::string link = field(h.data() + 157, 100);
            if (!long_link.empty()) link = long_link;
            if (!pax.linkpath.empty()) link = pax.linkpath;
            long_name.clear();
            long_link.clear();
            pax = {};

            const std::uint32_t mode = static_cast<std::uint32_t>(KVO_TRY(octal(h.data() + 100, 8)));
            std::vector<std::string> parts = KVO_TRY(split_name(name));
            switch (type) {
                // '0', the old-style '\0' and '7' are all written as regular files.
                case '0':
                case '\0':
                case '7':
                    if (parts.empty()) return refuse("a file has no name");
                    KVO_TRY_VOID(make_file(parts, name, size, mode));
                    break;
                case '5':
                    // Any data of a directory entry is skipped. The folder is created or opened
                    // only to make sure it exists, and its descriptor closes at the end of the
                    // block; a name with no parts, such as "./", needs nothing.
                    KVO_TRY_VOID(skip(size));
                    if (!parts.empty()) {
                        UniqueFd dir = KVO_TRY(open_dir(parts, parts.size(), name));
                    }
                    break;
                case '2':
                    if (parts.empty()) return refuse("a link has no name");
                    // The target is checked before any data is skipped or a link is created;
                    // parts.size() - 1 is the number of folders above the link.
                    KVO_TRY_VOID(check_link_target(link, parts.size() - 1, name));
                    KVO_TRY_VOID(skip(size));
                    KVO_TRY_VOID(make_link(parts, name, link));
                    break;
                case '1':
                    return refuse("hard link: " + name);
                case '3':
                case '4':
                    return refuse("device: " + name);
                case '6':
                    return refuse("FIFO: " + name);
                default:
                    return refuse("unknown entry type '" + std::string(1, type) + "': " + name);
            }
        }
        // Everything written above reaches the disk before the caller
        // switches the tree in.
        if (::syncfs(dest_) != 0) return os_fail("sync the unpacked files", errno);
        return {};
    }

  private:
    static bool is_zero(const std::array<char, kBlock>& h) {
        for (char c : h)
            if (c != '\0') return false;
        return true;
    }

    Result<void> read_block(std::array<char, kBlock>& h) {
        const std::size_t n = KVO_TRY(gz_.read(h.data(), h.size()));
        if (n != h.size()) return refuse("the archive is truncated");
        return {};
    }

    // Reads the record padding after the end marker to the end of the
    // compressed data, so that the gzip trailer of every member is checked: an
    // archive whose CRC-32 or length does not match is refused even
    // though every entry was already read.
    Result<void> read_to_end() {
        std::array<char, kBlock * 8> buf{};
        std::uint64_t trailing = 0;
        for (;;) {
            const std::size_t n = KVO_TRY(gz_.read(buf.data(), buf.size()));
            if (n == 0) return {};
            for (std::size_t i = 0; i < n; ++i)
                if (buf[i] != '\0') return refuse("data after the end of the archive");
            trailing += n;
            if (trailing > kMaxTrailingBytes) return refuse("data after the end of the archive");
        }
    }

    // Gives the bytes up to the next block boundary. Size 700 gives (512 - 188) % 512 = 324, and
    // size 1024 gives 0.
    static std::uint64_t padding(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

    // size is at most kMaxMetaBytes here, because run checks it before calling.
    Result<std::string> read_data(std::uint64_t size) {
        std::string data(size, '\0');
        if (KVO_TRY(gz_.read(data.data(), data.size())) != size)
            return refuse("the archive is truncated");
        KVO_TRY_VOID(skip(padding(size)));
        return data;
    }

    Result<void> skip(std::uint64_t n) {
        char buf[kBlock * 8];
        while (n > 0) {
            const std::size_t want = n < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf;
            if (KVO_TRY(gz_.read(buf, want)) != want) return refuse("the archive is truncated");
            n -= want;
        }
        return {};
    }

    // Opens (creating as needed) the folder made of the first `count` parts,
    // never following a link on the way.
    Result<UniqueFd> open_dir(const std::vector<std::string>& parts, std::size_t count,
                              const std::string& name) {
        // Works on a duplicate of dest_, so replacing current while walking down never closes the
        // caller's descriptor. With count 0 the duplicate itself is returned.
        UniqueFd current(::fcntl(dest_, F_DUPFD_CLOEXEC, 0));
        if (!current.valid()) return os_fail("open the target folder", errno);
        for (std::size_t i = 0; i < count; ++i) {
            // An existing folder is accepted here. It is then opened with O_NOFOLLOW |
            // O_DIRECTORY, so a link in its place gives ELOOP and a file gives ENOTDIR.
            if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                return os_fail("create the folder " + parts[i], errno);
            UniqueFd next(::openat(current.get(), parts[i].c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return refuse("a folder on the way is a link or a file: " + name);
                return os_fail("open the folder " + parts[i], errno);
            }
            current = std::move(next);
        }
        return current;
    }

    Result<void> make_file(const std::vector<std::string>& parts, const std::string& name,
                           std::uint64_t size, std::uint32_t mode) {
        // Written as a subtraction so total_ + size cannot overflow. total_ never exceeds
        // max_total_bytes, because it only grows after this check passes, and the bytes are
        // counted before any are written.
        if (size > limits_.max_total_bytes - total_)
            return refuse("more than " + std::to_string(limits_.max_total_bytes) + " bytes");
        total_ += size;
        UniqueFd dir = KVO_TRY(open_dir(parts, parts.size() - 1, name));
        // O_CREAT | O_EXCL fails with EEXIST if anything, a link included, already has that name,
        // whether from an earlier entry or already in the folder. The mode keeps at most 0755 and
        // always adds owner read and write: 04777 becomes 0755 and 0444 becomes 0644.
        UniqueFd out(::openat(dir.get(), parts.back().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              (mode & 0755) | 0600));
        if (!out.valid()) {
            if (errno == EEXIST) return refuse("an entry appears twice: " + name);
            return os_fail("create " + name, errno);
        }
        std::vector<char> buf(1 << 16);
        std::uint64_t left = size;
        while (left > 0) {
            const std::size_t want = left < buf.size() ? static_cast<std::size_t>(left) : buf.size();
            const std::size_t got = KVO_TRY(gz_.read(buf.data(), want));
            if (got != want) return refuse("the archive is truncated");
            std::size_t done = 0;
            // write may take fewer bytes than asked or be interrupted, so the loop retries until
            // the whole chunk is out.
            while (done < got) {
                const ssize_t w = ::write(out.get(), buf.data() + done, got - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return os_fail("write " + name, errno);
                }
                done += static_cast<std::size_t>(w);
            }
            left -= got;
        }
        // An error reported on close is taken as a failed write of this file.
        if (int err = out.close_reporting(); err != 0) return os_fail("write " + name, err);
        return skip(padding(size));
    }

    Result<void> make_link(const std::vector<std::string>& parts, const std::string& name,
                           const std::string& target) {
        UniqueFd dir = KVO_TRY(open_dir(parts, parts.size() - 1, name));
        // symlinkat stores the target text as given; run passed it through check_link_target
        // before this call.
        if (::symlinkat(target.c_str(), dir.get(), parts.back().c_str()) != 0) {
            if (errno == EEXIST) return refuse("an entry appears twice: " + name);
            return os_fail("create the link " + name, errno);
        }
        return {};
    }

    GzStream gz_;
    int dest_;
    UnpackLimits limits_;
    // Sum of the sizes of all regular files accepted so far, checked against
    // limits_.max_total_bytes.
    std::uint64_t total_ = 0;
};

}  // namespace

// Neither descriptor is closed here. The archive is read from its current offset to the end of its
// data.
Result<void> unpack_tar_gz(int archive_fd, int dest_dir_fd, const UnpackLimits& limits) {
    return Unpacker(archive_fd, dest_dir_fd, limits).run();
}

}  // namespace kvo::updater
