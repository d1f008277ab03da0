#include "kvo/updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>

#include "kvo/base/files.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/updater/semver.hpp"

namespace kvo::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "kvo-install";
constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";
constexpr const char* kPrevious = "previous";
constexpr const char* kLock = ".install.lock";
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kDiscardPrefix = ".old-";

std::unexpected<Error> os_fail(const std::string& what, int err) {
    return fail("update install: cannot " + what + ": " + std::strerror(err));
}

Result<UniqueFd> open_dir(int at, const std::string& path) {
    UniqueFd fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_fail("open " + path, errno);
    return fd;
}

// The target of the link `name` in `dir`, or "" when there is none.
std::string read_link(int dir, const char* name) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Points the link `name` at `target` with one rename over it.
Result<void> replace_link(int dir, const char* name, const std::string& target) {
    const std::string tmp = "." + std::string(name) + "-" + new_uuid_v4();
    if (::symlinkat(target.c_str(), dir, tmp.c_str()) != 0)
        return os_fail("create the link " + tmp, errno);
    if (::renameat(dir, tmp.c_str(), dir, name) != 0) {
        const int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return os_fail(std::string("switch the link ") + name, err);
    }
    if (::fsync(dir) != 0) return os_fail("sync the installation folder", errno);
    return {};
}

// The archive names its own version in the file kvo-version at its top (the
// install command reads the same file); it must be the version installed.
Result<void> check_archive_version(int tree_dir, const std::string& version) {
    constexpr const char* kVersionFile = "kvo-version";
    UniqueFd fd(::openat(tree_dir, kVersionFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(std::string("update archive refused: it holds no ") + kVersionFile + " file");
    char buf[256];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return os_fail(std::string("read ") + kVersionFile, errno);
    std::string_view text(buf, static_cast<std::size_t>(n));
    text = text.substr(0, text.find('\n'));
    if (text == version) return {};
    // Shown only when it is a version: anything else could break the line.
    const std::string named =
        parse_semver(text) ? "\"" + std::string(text) + "\"" : std::string("no version");
    return fail(std::string("update archive refused: its ") + kVersionFile + " file names " +
                named + ", not " + version);
}

bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea);
    const fs::path cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Holds the installation's lock while it lives.
class InstallLock {
  public:
    static Result<InstallLock> take(const fs::path& root) {
        UniqueFd fd(::open((root / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd.valid()) return os_fail("open the install lock", errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail("update install: another install is under way");
            return os_fail("take the install lock", errno);
        }
        return InstallLock(std::move(fd));
    }

  private:
    explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

Result<Installation> find_installation(const fs::path& program) {
    const auto refuse = [&](const std::string& why) {
        return fail("this copy of KVO was not installed with the install command (" +
                    program.string() + " " + why + "), so updates cannot be installed into it");
    };
    if (program.filename() != "kvo-lumbrel" || program.parent_path().filename() != "bin")
        return refuse("is not the program of an install tree");
    const fs::path tree = program.parent_path().parent_path();
    if (tree.parent_path().filename() != kVersions)
        return refuse("is not inside an installation's versions folder");
    const fs::path root = tree.parent_path().parent_path();
    struct stat st{};
    if (::stat((root / kMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("has no installation marker beside it");
    if (::lstat((root / kCurrent).c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return refuse("has no current-version link beside it");
    return Installation{root, tree};
}

fs::path current_program(const Installation& inst) {
    return inst.root / kCurrent / kProgramInTree;
}

Result<fs::path> install_archive(const Installation& inst, int archive_fd,
                                 std::string_view version, const UnpackLimits& limits) {
    if (!parse_semver(version)) return fail("update install: not a semantic version");
    const std::string name(version);
    InstallLock lock = KVO_TRY(InstallLock::take(inst.root));
    UniqueFd root = KVO_TRY(open_dir(AT_FDCWD, inst.root.string()));
    UniqueFd versions = KVO_TRY(open_dir(root.get(), kVersions));
    const std::string old_target = read_link(root.get(), kCurrent);
    const std::string new_target = std::string(kVersions) + "/" + name;
    // Installing the current version again would change nothing, and a
    // restart would start the very program that asked for it.
    if (old_target == new_target)
        return fail("update install: version " + name + " is already the current version");

    const std::string staging = std::string(kStagingPrefix) + new_uuid_v4();
    const fs::path staging_path = inst.root / kVersions / staging;
    if (::mkdirat(versions.get(), staging.c_str(), 0755) != 0)
        return os_fail("create the unpacking folder", errno);
    const auto discard = [&](Error e) -> Result<fs::path> {
        (void)remove_tree(staging_path.string());
        return std::unexpected(std::move(e));
    };
    {
        Result<UniqueFd> dest = open_dir(versions.get(), staging);
        if (!dest) return discard(dest.error());
        if (Result<void> r = unpack_tar_gz(archive_fd, dest->get(), limits); !r)
            return discard(r.error());
        struct stat st{};
        if (::fstatat(dest->get(), std::string(kProgramInTree).c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
            return discard(Error{"update archive refused: it holds no program (" +
                                 std::string(kProgramInTree) + ")"});
        if (Result<void> r = check_archive_version(dest->get(), name); !r)
            return discard(r.error());
    }

    // A leftover tree of this version that is not current goes first.
    struct stat st{};
    if (::fstatat(versions.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string aside = std::string(kDiscardPrefix) + new_uuid_v4();
        if (::renameat(versions.get(), name.c_str(), versions.get(), aside.c_str()) != 0)
            return discard(os_fail("move the old copy of " + name + " aside", errno).error());
        (void)remove_tree((inst.root / kVersions / aside).string());
    }
    if (::renameat(versions.get(), staging.c_str(), versions.get(), name.c_str()) != 0)
        return discard(os_fail("name the new version's folder", errno).error());
    if (::fsync(versions.get()) != 0) return os_fail("sync the versions folder", errno);

    // The version that was current stays as `previous` until the new one has
    // started once; an older previous that nothing uses any more goes.
    if (!old_target.empty()) {
        const std::string old_previous = read_link(root.get(), kPrevious);
        KVO_TRY_VOID(replace_link(root.get(), kPrevious, old_target));
        if (!old_previous.empty() && old_previous != old_target && old_previous != new_target &&
            !same_place(inst.root / old_previous, inst.running_tree))
            (void)remove_tree((inst.root / old_previous).string());
    }
    KVO_TRY_VOID(replace_link(root.get(), kCurrent, new_target));
    return inst.root / new_target;
}

std::string current_version(const Installation& inst) {
    const std::string target = read_link(AT_FDCWD, (inst.root / kCurrent).c_str());
    const std::string prefix = std::string(kVersions) + "/";
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
}

void finish_start(const Installation& inst) {
    const std::string current = read_link(AT_FDCWD, (inst.root / kCurrent).c_str());
    if (current.empty() || !same_place(inst.root / current, inst.running_tree)) return;
    Result<InstallLock> lock = InstallLock::take(inst.root);
    if (!lock) return;  // an install is under way; tidy up another time

    const std::string previous = read_link(AT_FDCWD, (inst.root / kPrevious).c_str());
    if (!previous.empty()) {
        if (previous != current) (void)remove_tree((inst.root / previous).string());
        ::unlink((inst.root / kPrevious).c_str());
    }
    // Unpacking leftovers of installs that were interrupted (the lock says
    // none is running now).
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(inst.root / kVersions, ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(kStagingPrefix) || n.starts_with(kDiscardPrefix))
            (void)remove_tree(e.path().string());
    }
    for (const fs::directory_entry& e : fs::directory_iterator(inst.root, ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(".current-") || n.starts_with(".previous-")) ::unlink(e.path().c_str());
    }
}

}  // namespace kvo::updater
