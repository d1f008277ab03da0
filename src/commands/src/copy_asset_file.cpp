// copy_asset_file: brings one user file into its asset's folder under a name
// that is free there, never replacing a file that is already in the library.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvo/commands/commands.hpp"
#include "copy_file.hpp"
#include "file_name.hpp"
#include "library_dirs.hpp"
#include "sys_error.hpp"
#include "kvo/base/files.hpp"

namespace kvo::commands {

namespace {

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Created {
    UniqueFd fd;
    std::string name;
    std::string path;
};

// Creates the first free name of the sequence name, stem_1.ext, stem_2.ext...
// The existence test skips names that are plainly taken; O_EXCL settles the
// race with another writer (and dangling links, which stat cannot see), in
// which case the search goes on with the next number.
Result<Created> create_free_name(const std::string& folder, const std::string& name) {
    // Cut at a NUL, every candidate would name the same existing entry and
    // the search would never end.
    if (contains_nul(folder) || contains_nul(name))
        return fail("copy asset failed: " + os_error_text(ENOENT));
    const NameParts parts = split_file_name(name);
    std::string candidate = name;
    for (unsigned long long counter = 1;; ++counter) {
        std::string path = join_path(folder, candidate);
        if (!entry_exists(path)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) return Created{UniqueFd(fd), std::move(candidate), std::move(path)};
            if (errno != EEXIST) return fail("copy asset failed: " + os_error_text(errno));
        }
        candidate = numbered_name(parts, counter);
    }
}

}  // namespace

Result<CopyAssetFileOutput> copy_asset_file(const CopyAssetFileInput& input) {
    const LibraryDirs dirs = KVO_TRY(ensure_dirs(input.root_dir));

    struct stat source_status {};
    if (contains_nul(input.source_path) || ::stat(input.source_path.c_str(), &source_status) != 0)
        return fail("El archivo source_path no existe");
    if (!is_plain_asset_id(input.asset_id)) return fail("asset_id inválido: " + input.asset_id);

    const std::string asset_dir = join_path(dirs.assets, input.asset_id);
    if (int err = make_dirs(asset_dir, kLibraryDirMode); err != 0)
        return fail("create asset dir failed: " + os_error_text(err));

    // Open and check the source before anything is created, so a folder or a
    // device never leaves an empty file behind. O_NONBLOCK keeps a FIFO from
    // blocking the open.
    UniqueFd source(::open(input.source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) return fail("copy asset failed: " + os_error_text(errno));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return fail("copy asset failed: " + os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("copy asset failed: " + os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("copy asset failed: not a regular file");
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Created dest = KVO_TRY(create_free_name(asset_dir, source_file_name(input.source_path)));
    int err = copy_file_contents(source.get(), dest.fd.get(), st.st_size);
    if (err == 0 && ::fchmod(dest.fd.get(), st.st_mode & 0777) != 0) err = errno;
    if (err == 0) err = dest.fd.close_reporting();
    if (err != 0) {
        // A half-written copy is of no use to anyone: take it away again.
        dest.fd.reset();
        ::unlink(dest.path.c_str());
        return fail("copy asset failed: " + os_error_text(err));
    }
    return CopyAssetFileOutput{"assets/" + input.asset_id + "/" + dest.name};
}

}  // namespace kvo::commands
