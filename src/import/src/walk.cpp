// walk_folder: one pass over the chosen folder, collecting the regular files
// to import and the entries that cannot be, each with its reason.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "kvo/base/files.hpp"
#include "kvo/base/text.hpp"
#include "kvo/import/plan.hpp"

namespace kvo::import {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The absolute path with every link resolved, or the errno of the failure.
std::pair<std::string, int> resolve(const std::string& path) {
    // realpath with a null buffer allocates the result, and the unique_ptr frees it with
    // std::free; errno is read straight after the failed call, before anything else can change it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return {{}, errno};
    return {resolved.get(), 0};
}

// The prefix must end at a '/' boundary, so "/a/bc" is not within "/a/b" but "/a/b/c" is; a folder
// of "/" contains every absolute path.
bool is_within(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The walk's root has an empty rel, so its entries get rel "name" rather than "/name".
std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

const char* special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// For example, 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Name order, one component at a time: "a/z" comes before "a-b" ('/' sorts
// first), so a folder's contents stay together.
bool name_order(const WalkFile& a, const WalkFile& b) {
    const std::size_t n = std::min(a.rel.size(), b.rel.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = a.rel[i] == '/' ? 0 : static_cast<unsigned char>(a.rel[i]);
        const unsigned char y = b.rel[i] == '/' ? 0 : static_cast<unsigned char>(b.rel[i]);
        if (x != y) return x < y;
    }
    // When one name is a prefix of the other, the shorter one comes first: "a" before "a/b".
    return a.rel.size() < b.rel.size();
}

struct Pending {
    std::string abs;  // where to open it (links already resolved)
    std::string rel;  // how it is named under the chosen folder
};

class Walker {
  public:
    Walker(Walk& out, std::string library) : out_(out), library_(std::move(library)) {
        struct stat st {};
        // The library is recognised by device and inode rather than by path. When its stat fails,
        // library_id_ stays empty and no folder is skipped as the library.
        if (!library_.empty() && ::stat(library_.c_str(), &st) == 0) library_id_ = {st.st_dev, st.st_ino};
    }

    void run(const std::string& root) {
        struct stat st {};
        // The root goes into visited_ first, so a folder that reaches it again with the same
        // device and inode is not walked a second time.
        if (::stat(root.c_str(), &st) == 0) visited_.insert({st.st_dev, st.st_ino});
        pending_.push_back({root, ""});
        while (!pending_.empty()) {
            // pending_ is used as a stack, so the walk is depth-first.
            Pending dir = std::move(pending_.back());
            pending_.pop_back();
            read_dir(dir);
        }
    }

  private:
    void problem(const std::string& rel, std::string reason) {
        out_.problems.push_back({rel, std::move(reason)});
    }

    // Reads one folder whole and closes it before its sub-folders are
    // opened, so a deep tree never holds more than one descriptor.
    void read_dir(const Pending& dir) {
        // O_NOFOLLOW makes the open fail if the path has become a link since it was listed, so it
        // is reported instead of followed.
        UniqueFd fd(::open(dir.abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            problem(dir.rel.empty() ? "." : dir.rel, "unreadable folder: " + errno_text(errno));
            return;
        }
        // The descriptor is duplicated because closedir closes the one it was given, while fd
        // keeps its own for the fstatat and faccessat calls in visit.
        DIR* stream = ::fdopendir(::dup(fd.get()));
        if (!stream) {
            problem(dir.rel.empty() ? "." : dir.rel, "unreadable folder: " + errno_text(errno));
            return;
        }
        std::vector<Pending> subfolders;
        // errno is cleared before each readdir, so a null return with errno still zero means the
        // end of the folder and a nonzero one means a read error.
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            visit(fd.get(), dir, name, subfolders);
            errno = 0;
        }
        // Entries visited before the error stay in the walk; only the rest of this folder is lost.
        if (errno != 0) problem(dir.rel.empty() ? "." : dir.rel, "folder read stopped: " + errno_text(errno));
        ::closedir(stream);
        // Popped from the back: reversed, the stack walks them in name order.
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const Pending& a, const Pending& b) { return a.rel > b.rel; });
        // The subfolders were sorted in descending order, so the smallest name ends up on top of
        // the stack and is read next.
        for (auto& sub : subfolders) pending_.push_back(std::move(sub));
    }

    void visit(int dirfd, const Pending& dir, const std::string& name, std::vector<Pending>& subfolders) {
        const std::string rel = join(dir.rel, name);
        const std::string abs = join(dir.abs, name);
        struct stat st {};
        // Links are examined without being followed, so visit_link handles them rather than
        // treating them as their targets.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problem(rel, "unreadable: " + errno_text(errno));
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            visit_link(dir, rel, abs);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            folder(rel, abs, st, name, subfolders);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            problem(rel, std::string("not a regular file (") + special_kind(st.st_mode) + ")");
            return;
        }
        // With flags 0, faccessat checks readability with the process's real user and group.
        if (::faccessat(dirfd, name.c_str(), R_OK, 0) != 0) {
            problem(rel, "unreadable: " + errno_text(errno));
            return;
        }
        file(rel, st, name);
    }

    // A link to a file is followed when it stays inside the chosen folder and
    // outside the library. A link to a folder never is: one inside the chosen
    // folder names a folder the walk reaches by its own path anyway.
    void visit_link(const Pending& dir, const std::string& rel, const std::string& abs) {
        // resolve follows every link in the chain, so target is the final absolute path.
        auto [target, err] = resolve(abs);
        if (err == ELOOP) return problem(rel, "link loop (not followed)");
        if (err == ENOENT) return problem(rel, "broken link (not followed)");
        if (err != 0) return problem(rel, "unreadable link: " + errno_text(err));
        // out_.folder is the resolved root, so both sides of the comparison are resolved paths.
        if (!is_within(target, out_.folder)) return problem(rel, "link leads outside the folder (not followed)");
        if (!library_.empty() && is_within(target, library_))
            return problem(rel, "link leads into the library (not followed)");
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return problem(rel, "unreadable: " + errno_text(errno));
        if (S_ISDIR(st.st_mode)) {
            // The target contains the folder that holds the link, so following it would lead back
            // into the same place.
            if (is_within(dir.abs, target)) return problem(rel, "link loop (not followed)");
            return problem(rel, "link to a folder (not followed: the folder is walked where it is)");
        }
        if (!S_ISREG(st.st_mode))
            return problem(rel, std::string("not a regular file (") + special_kind(st.st_mode) + ")");
        if (::access(target.c_str(), R_OK) != 0) return problem(rel, "unreadable: " + errno_text(errno));
        // Size and mtime come from the target, but the name checked is the link's own. For a
        // top-level link such as "x", rfind returns npos, and npos + 1 wraps to 0, which gives the
        // whole rel.
        file(rel, st, rel.substr(rel.rfind('/') + 1));
    }

    void folder(const std::string& rel, const std::string& abs, const struct stat& st, const std::string& name,
                std::vector<Pending>& subfolders) {
        if (library_id_ && library_id_->first == st.st_dev && library_id_->second == st.st_ino) {
            // The library folder is neither walked nor reported as a problem; its rel is only
            // recorded.
            out_.skipped_library = rel;
            return;
        }
        // A folder whose device and inode were already seen is skipped without a problem being
        // reported.
        if (!visited_.insert({st.st_dev, st.st_ino}).second) return;
        // Such a folder is still walked; the problem is only reported.
        if (!is_valid_utf8(name)) problem(rel, "folder name is not UTF-8: shown with replacement characters");
        subfolders.push_back({abs, rel});
    }

    void file(const std::string& rel, const struct stat& st, const std::string& name) {
        // Such a file is still recorded, with its rel unchanged.
        if (!is_valid_utf8(name)) problem(rel, "name is not UTF-8: stored as \"file\"");
        out_.files.push_back({rel, static_cast<std::uint64_t>(st.st_size), mtime_ns(st)});
    }

    Walk& out_;
    std::string library_;
    std::optional<std::pair<dev_t, ino_t>> library_id_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::vector<Pending> pending_;
};

}  // namespace

Result<Walk> walk_folder(const std::string& folder, const std::string& library_root) {
    // A NUL byte would cut the C string short and name a different path, so the folder is rejected
    // before realpath is called.
    if (folder.find('\0') != std::string::npos) return fail("La carpeta seleccionada no existe");
    auto [root, err] = resolve(folder);
    struct stat st {};
    // A realpath failure, a stat failure and a non-folder all give the same message.
    if (err != 0 || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("La carpeta seleccionada no existe");

    std::string library;
    // A library root that is empty, holds a NUL or does not resolve leaves library empty, and then
    // no check involving the library is made.
    if (!library_root.empty() && library_root.find('\0') == std::string::npos) {
        auto [resolved, lib_err] = resolve(library_root);
        if (lib_err == 0) library = std::move(resolved);
    }
    // This also covers choosing the library folder itself, because is_within is true for equal
    // paths.
    if (!library.empty() && is_within(root, library))
        return fail("No se puede importar la carpeta de la biblioteca ni una carpeta dentro de ella");

    Walk walk;
    walk.folder = root;
    // The substring after the last '/' of "/" would be empty, so the root folder is named "/"
    // instead.
    walk.folder_name = root == "/" ? "/" : root.substr(root.rfind('/') + 1);
    Walker(walk, library).run(root);
    // Stack order mixes folders, so the files are sorted into name_order only after the whole
    // walk; problems use plain string order.
    std::sort(walk.files.begin(), walk.files.end(), name_order);
    std::sort(walk.problems.begin(), walk.problems.end(),
              [](const Problem& a, const Problem& b) { return a.rel < b.rel; });
    return walk;
}

}  // namespace kvo::import
