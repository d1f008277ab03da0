#include "kvo/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kvo {

namespace {

void keep_first(int& first, int err) {
    if (first == 0) first = err;
}

// Empties the folder open as `dir_fd` (owned here). Every sub-folder is
// opened relative to its parent with O_NOFOLLOW, so a link swapped in for a
// folder can never lead the walk out of the tree.
int empty_folder(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(dir_fd);
        return err;
    }
    std::vector<std::string> names;
    int first = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) keep_first(first, errno);

    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        const int unlink_err = errno;
        if (unlink_err != EISDIR && unlink_err != EPERM) {
            keep_first(first, unlink_err);
            continue;
        }
        const int child =
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Not a folder after all (EPERM on an undeletable file): the
            // unlink's own error is the one that explains it.
            keep_first(first, errno == ENOTDIR || errno == ELOOP ? unlink_err : errno);
            continue;
        }
        keep_first(first, empty_folder(child));
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            keep_first(first, errno);
    }
    ::closedir(dir);
    return first;
}

}  // namespace

int remove_tree(const std::string& path) {
    // A path holding a NUL names nothing; cut at the NUL it would name one
    // of its own ancestors.
    if (path.find('\0') != std::string::npos) return 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    int first = empty_folder(fd);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) keep_first(first, errno);
    return first;
}

}  // namespace kvo
