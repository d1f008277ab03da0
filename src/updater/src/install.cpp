/*
 * Installs a downloaded release into an installation laid out as a root holding a marker file, a
 * versions folder with one tree per version, the links current and previous (each pointing at
 * "versions/<version>"), a confirmed file, a failed-versions list and a lock file.
 * find_installation derives that root from the running program's path. install_archive works under
 * the lock: it unpacks into a hidden staging folder, checks the program, its version file and its
 * libraries, renames the tree into place, then moves previous and finally current.
 * confirm_version, run by the new program, writes confirmed, drops previous and clears the other
 * trees and leftovers. Links and files are replaced by renaming a new entry over the old one.
 */
#include "kvo/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "kvo/base/files.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/updater/semver.hpp"

namespace kvo::updater {
namespace {

namespace fs = std::filesystem;

// Entries of the installation root: find_installation requires the marker to be a regular file and
// current to be a link; current and previous hold relative targets such as "versions/0.2.0".
constexpr const char* kMarker = "kvo-install";
constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";
constexpr const char* kPrevious = "previous";
// The lock file is created on first use and never removed; only the flock taken on it matters.
constexpr const char* kLock = ".install.lock";
constexpr const char* kLauncher = "launch";
constexpr const char* kConfirmed = "confirmed";
constexpr const char* kFailed = "failed-versions";
// Both prefixes begin with "." so such names never parse as versions; confirm_version removes
// these folders by prefix, since remove_version_tree refuses any name that is not a version.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kDiscardPrefix = ".old-";

// errno is passed in rather than read here, so callers capture it before any later call can change
// it.
std::unexpected<Error> os_fail(const std::string& what, int err) {
    return fail("update install: cannot " + what + ": " + std::strerror(err));
}

// `at` may be AT_FDCWD for an absolute path; unlike remove_version_tree's open of the versions
// folder, this open follows links.
Result<UniqueFd> open_dir(int at, const std::string& path) {
    UniqueFd fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_fail("open " + path, errno);
    return fd;
}

// The target of the link `name` in `dir`, or "" when there is none.
std::string read_link(int dir, const char* name) {
    char buf[PATH_MAX];
    // readlinkat adds no terminating NUL, so the returned length bounds the string; an error or an
    // empty result gives "".
    const ssize_t n = ::readlinkat(dir, name, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Points the link `name` at `target` with one rename over it.
Result<void> replace_link(int dir, const char* name, const std::string& target) {
    // The temporary link is named like ".current-<uuid>", a form confirm_version sweeps away if
    // the rename never happens; renameat swaps it in atomically, so a reader sees either the old
    // target or the new one.
    const std::string tmp = "." + std::string(name) + "-" + new_uuid_v4();
    if (::symlinkat(target.c_str(), dir, tmp.c_str()) != 0)
        return os_fail("create the link " + tmp, errno);
    if (::renameat(dir, tmp.c_str(), dir, name) != 0) {
        // errno is kept before unlinkat, which may overwrite it.
        const int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return os_fail(std::string("switch the link ") + name, err);
    }
    // Syncing the folder makes the rename itself durable.
    if (::fsync(dir) != 0) return os_fail("sync the installation folder", errno);
    return {};
}

// The archive names its own version in the file kvo-version at its top (the
// install command reads the same file); it must be the version installed.
Result<void> check_archive_version(int tree_dir, const std::string& version) {
    constexpr const char* kVersionFile = "kvo-version";
    // O_NOFOLLOW makes the open fail when a link stands in place of the file, so only a regular
    // file of the archive is read.
    UniqueFd fd(::openat(tree_dir, kVersionFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(std::string("update archive refused: it holds no ") + kVersionFile + " file");
    // Only the first 256 bytes count, and of those only the first line: a file holding "0.2.0\n"
    // compares as "0.2.0", and without a newline the whole read is compared.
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

// The whole content of the file `name` in `dir`, or "" when it cannot be read.
std::string read_small_file(int dir, const char* name) {
    // A link or an unreadable file gives "". Reading stops at end of file, at a read error, or
    // once 1 MiB or more has been gathered.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && text.size() < (1 << 20))
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Replaces the file `name` in `dir` with `text`: a new file beside it,
// synced, renamed over it.
bool replace_file(int dir, const char* name, const std::string& text) {
    const std::string tmp = "." + std::string(name) + "-" + new_uuid_v4();
    // O_EXCL with a fresh uuid name never opens an existing file; the ".<name>-" form is one
    // confirm_version sweeps.
    UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    // Each step runs only if the one before it succeeded, so the rename happens only after the new
    // file's data has been written, synced and closed without error.
    const bool ok = write_all(fd.get(), text.data(), text.size()) == 0 && ::fsync(fd.get()) == 0 &&
                    fd.close_reporting() == 0 && ::renameat(dir, tmp.c_str(), dir, name) == 0;
    // After any failed step the temporary file is removed and the old file is left untouched.
    if (!ok) ::unlinkat(dir, tmp.c_str(), 0);
    // The folder sync makes the rename durable; if it fails the result is false even though the
    // file has already been replaced.
    return ok && ::fsync(dir) == 0;
}

// weakly_canonical resolves links and ".." in the existing part of each path, so a tree reached
// through a linked root and its real path compare equal; any error makes the answer false.
bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea);
    const fs::path cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Holds the installation's lock while it lives.
class InstallLock {
  public:
    // LOCK_NB makes a second installer fail at once with a message instead of waiting; the lock
    // belongs to the open file, so it lasts exactly as long as the InstallLock that owns fd_.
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

// The path goes through the current link, so it names whatever version current points at when the
// path is used.
fs::path current_program(const Installation& inst) {
    return inst.root / kCurrent / kProgramInTree;
}

Result<fs::path> install_archive(const Installation& inst, int archive_fd,
                                 std::string_view version, const UnpackLimits& limits) {
    // A semantic version contains no "/" and cannot be "..", so it can serve as a folder name
    // under versions.
    if (!parse_semver(version)) return fail("update install: not a semantic version");
    const std::string name(version);
    // The lock lives until the function returns, whether it succeeds or fails.
    InstallLock lock = KVO_TRY(InstallLock::take(inst.root));
    UniqueFd root = KVO_TRY(open_dir(AT_FDCWD, inst.root.string()));
    UniqueFd versions = KVO_TRY(open_dir(root.get(), kVersions));
    // old_target is "" when no current link can be read; new_target has the same "versions/0.2.0"
    // form that current holds, so the two compare as text.
    const std::string old_target = read_link(root.get(), kCurrent);
    const std::string new_target = std::string(kVersions) + "/" + name;
    // Installing the current version again would change nothing, and a
    // restart would start the very program that asked for it.
    if (old_target == new_target)
        return fail("update install: version " + name + " is already the current version");

    // The staging folder sits inside versions itself, so the final rename stays within one folder;
    // its ".staging-" name lets confirm_version clear it if the process dies midway.
    const std::string staging = std::string(kStagingPrefix) + new_uuid_v4();
    const fs::path staging_path = inst.root / kVersions / staging;
    if (::mkdirat(versions.get(), staging.c_str(), 0755) != 0)
        return os_fail("create the unpacking folder", errno);
    // Every failure after the staging folder exists goes through discard, which removes that
    // folder and passes the error on.
    const auto discard = [&](Error e) -> Result<fs::path> {
        (void)remove_tree(staging_path.string());
        return std::unexpected(std::move(e));
    };
    {
        // dest is closed at the end of this block, before check_libraries runs ldd on the program.
        Result<UniqueFd> dest = open_dir(versions.get(), staging);
        if (!dest) return discard(dest.error());
        if (Result<void> r = unpack_tar_gz(archive_fd, dest->get(), limits); !r)
            return discard(r.error());
        struct stat st{};
        // Without following links, the program must be a regular file with the owner's execute bit
        // set; a link in its place is refused.
        if (::fstatat(dest->get(), std::string(kProgramInTree).c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
            return discard(Error{"update archive refused: it holds no program (" +
                                 std::string(kProgramInTree) + ")"});
        if (Result<void> r = check_archive_version(dest->get(), name); !r)
            return discard(r.error());
    }
    // A program that cannot even load would leave the installation to the
    // launcher's fall-back at every start: refuse it before switching.
    if (Result<void> r = check_libraries(staging_path / kProgramInTree); !r)
        return discard(r.error());

    // A leftover tree of this version that is not current goes first.
    struct stat st{};
    // current is known not to point here, so an existing versions/<name> is a tree not in current
    // use. Renaming it aside frees the name at once, and if its removal fails, confirm_version
    // later clears the ".old-" folder.
    if (::fstatat(versions.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string aside = std::string(kDiscardPrefix) + new_uuid_v4();
        if (::renameat(versions.get(), name.c_str(), versions.get(), aside.c_str()) != 0)
            return discard(os_fail("move the old copy of " + name + " aside", errno).error());
        (void)remove_tree((inst.root / kVersions / aside).string());
    }
    // Only now does the version's folder appear under its own name, already complete and checked.
    if (::renameat(versions.get(), staging.c_str(), versions.get(), name.c_str()) != 0)
        return discard(os_fail("name the new version's folder", errno).error());
    // The sync makes both renames durable before any link changes.
    if (::fsync(versions.get()) != 0) return os_fail("sync the versions folder", errno);

    // The version that was current stays as `previous` until the new one has
    // confirmed itself; an older previous that nothing uses any more goes.
    if (!old_target.empty()) {
        // Example: with previous at versions/0.1.0 and current at versions/0.1.5, installing 0.2.0
        // points previous at versions/0.1.5, removes the 0.1.0 tree unless the running program
        // lives there, then points current at versions/0.2.0.
        const std::string old_previous = read_link(root.get(), kPrevious);
        KVO_TRY_VOID(replace_link(root.get(), kPrevious, old_target));
        if (!old_previous.empty() && old_previous != old_target && old_previous != new_target &&
            !same_place(inst.root / old_previous, inst.running_tree))
            (void)remove_version_tree(inst.root, old_previous);
    }
    // current moves last, so an interruption before this point leaves the old version current.
    KVO_TRY_VOID(replace_link(root.get(), kCurrent, new_target));
    return inst.root / new_target;
}

// Reads the link anew on each call: "versions/0.2.0" gives "0.2.0", and a missing link or any
// other target gives "".
std::string current_version(const Installation& inst) {
    const std::string target = read_link(AT_FDCWD, (inst.root / kCurrent).c_str());
    const std::string prefix = std::string(kVersions) + "/";
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
}

fs::path restart_program(const Installation& inst) {
    const fs::path launcher = inst.root / kLauncher;
    // The launcher is chosen only if this process may execute it; otherwise the program is started
    // straight through the current link.
    return ::access(launcher.c_str(), X_OK) == 0 ? launcher : current_program(inst);
}

// Runs ldd on the program and refuses it when any output line says "not found"; ldd's exit status
// is not examined.
Result<void> check_libraries(const fs::path& program) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the child's stdout is a dup2 copy of the
    // write end, and that copy does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return os_fail("check the new program's libraries", errno);
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    // ldd's words are matched, so they must be the untranslated ones.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("LC_ALL=") && !std::string_view(*e).starts_with("LANGUAGE="))
            env_text.emplace_back(*e);
    // Existing LC_ALL and LANGUAGE entries are dropped before LC_ALL=C is added, so LC_ALL appears
    // once and no LANGUAGE list remains.
    env_text.emplace_back("LC_ALL=C");
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // "--" keeps a program path that starts with "-" from being read as an option.
    std::string arg0 = "ldd", arg1 = "--", arg2 = program.string();
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    // ldd's error text goes to /dev/null; only what it writes on stdout is read.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks ldd up in PATH; env points into env_text, which must outlive this call.
    const int rc = ::posix_spawnp(&pid, "ldd", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed here, so the read loop below reaches end of file once the
    // child has closed its stdout.
    write_end.reset();
    // Without ldd nothing can be said; the install command does the same.
    if (rc != 0) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    // Interrupted reads are retried; any other error ends reading with what has been gathered.
    while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    // The child is reaped so it does not remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    // A line such as "\tlibfoo.so.1 => not found" contributes its first word, "libfoo.so.1";
    // several names are joined with ", ".
    std::string missing;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.find("not found") != std::string_view::npos) {
            const std::size_t first = line.find_first_not_of(" \t");
            const std::size_t last = line.find_first_of(" \t", first);
            if (!missing.empty()) missing += ", ";
            missing += line.substr(first, last - first);
        }
        start = end + 1;
    }
    if (!missing.empty())
        return fail("update archive refused: the new version needs libraries this system lacks: " +
                    missing);
    return {};
}

// Returns true only when the tree was removed. A refused or failed removal prints the reason on
// stderr and returns false, and a tree that is already gone returns false without a message.
bool remove_version_tree(const fs::path& root, std::string_view link_text) {
    const auto leave = [&](const std::string& why) {
        std::fprintf(stderr, "update install: %s left alone: %s\n",
                     std::string(link_text).c_str(), why.c_str());
        return false;
    };
    constexpr std::string_view kPrefix = "versions/";
    // Only targets of the form "versions/<semantic version>" are touched; a link text of any other
    // form is refused before anything is opened.
    if (!link_text.starts_with(kPrefix))
        return leave("not a folder in the installation's versions folder");
    const std::string name(link_text.substr(kPrefix.size()));
    if (!parse_semver(name)) return leave("not a version's folder");
    // Each step is opened without following links, and the tree is removed
    // through the folder opened here, so a link can never lead it elsewhere.
    Result<UniqueFd> root_fd = open_dir(AT_FDCWD, root.string());
    if (!root_fd) return leave(root_fd.error().message);
    UniqueFd versions(
        ::openat(root_fd->get(), kVersions, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!versions.valid()) return leave(std::string("the versions folder: ") + std::strerror(errno));
    struct stat st{};
    if (::fstatat(versions.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? false : leave(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return leave("not a folder");
    // The /proc/self/fd path reaches the tree through the versions folder opened above, not by its
    // name under root.
    const int err =
        remove_tree("/proc/self/fd/" + std::to_string(versions.get()) + "/" + name);
    if (err != 0) return leave(std::string("cannot remove it: ") + std::strerror(err));
    return true;
}

// Does nothing unless current resolves to the running tree, so a version running from any other
// tree leaves the installation as it is.
void confirm_version(const Installation& inst) {
    const std::string current = read_link(AT_FDCWD, (inst.root / kCurrent).c_str());
    if (current.empty() || !same_place(inst.root / current, inst.running_tree)) return;
    Result<InstallLock> lock = InstallLock::take(inst.root);
    if (!lock) return;  // an install is under way; it decides what is current
    Result<UniqueFd> root = open_dir(AT_FDCWD, inst.root.string());
    if (!root) return;

    // The mark first: once it is there the launcher starts this version
    // without watching it, and only then may the version it replaced go.
    const std::string version = inst.running_tree.filename().string();
    // The version written is the running tree's folder name, such as "0.2.0", followed by a
    // newline; if the file cannot be written, nothing else is done.
    if (!replace_file(root->get(), kConfirmed, version + "\n")) return;
    ::unlinkat(root->get(), kPrevious, 0);
    // Every other version, the failed ones included, and unpacking
    // leftovers of installs that were interrupted (the lock says none is
    // running now).
    std::error_code ec;
    // With an error code, the loop does nothing when the folder cannot be opened. Leftover
    // ".staging-" and ".old-" folders are removed directly, since remove_version_tree refuses
    // names that are not versions; every other entry except the running tree goes through
    // remove_version_tree.
    for (const fs::directory_entry& e : fs::directory_iterator(inst.root / kVersions, ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(kStagingPrefix) || n.starts_with(kDiscardPrefix))
            (void)remove_tree(e.path().string());
        else if (n != version && !same_place(e.path(), inst.running_tree))
            (void)remove_version_tree(inst.root, std::string(kVersions) + "/" + n);
    }
    // These are the temporary names that replace_link and replace_file leave behind when their
    // rename never happened.
    for (const fs::directory_entry& e : fs::directory_iterator(inst.root, ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(".current-") || n.starts_with(".previous-") || n.starts_with(".confirmed-"))
            ::unlink(e.path().c_str());
    }
}

bool failed_version(const Installation& inst, std::string_view version) {
    // A missing or unreadable file reads as "", so no version counts as failed.
    const std::string text = read_small_file(AT_FDCWD, (inst.root / kFailed).c_str());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Whole lines must match exactly: in "0.2.0\n0.2.1\n" the version "0.2.1" is found and
        // "0.2" is not.
        if (std::string_view(text).substr(start, end - start) == version) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kvo::updater
