// copy_asset_file: brings one user file into its asset's folder under a name
// that is free there, never replacing a file that is already in the library.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kvo/commands/commands.hpp"
#include "kvo/commands/import_files.hpp"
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

namespace {

bool plain_sub_folder(std::string_view sub) {
    if (sub.empty()) return true;
    if (contains_nul(sub)) return false;
    while (true) {
        const auto slash = sub.find('/');
        const std::string_view part = sub.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        sub.remove_prefix(slash + 1);
    }
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The copy behind both doors: the page's copy_asset_file, and the folder
// import's copy into a sub-folder with the source checked against the walk.
Result<std::string> copy_into(const std::string& root_dir, const std::string& source_path,
                              const std::string& asset_id, std::string_view sub_folder,
                              const SourceState* expected) {
    const LibraryDirs dirs = KVO_TRY(ensure_dirs(root_dir));

    struct stat source_status {};
    if (contains_nul(source_path) || ::stat(source_path.c_str(), &source_status) != 0)
        return fail("El archivo source_path no existe", ENOENT);
    if (!is_plain_asset_id(asset_id)) return fail("asset_id inválido: " + asset_id);
    if (!plain_sub_folder(sub_folder)) return fail("copy asset failed: " + os_error_text(EINVAL), EINVAL);

    const std::string asset_dir = join_path(dirs.assets, asset_id);
    const std::string folder = sub_folder.empty() ? asset_dir : join_path(asset_dir, sub_folder);
    if (int err = make_dirs(folder, kLibraryDirMode); err != 0)
        return fail("create asset dir failed: " + os_error_text(err), err);

    // Open and check the source before anything is created, so a folder or a
    // device never leaves an empty file behind. O_NONBLOCK keeps a FIFO from
    // blocking the open.
    UniqueFd source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) {
        const int open_error = errno;
        return fail("copy asset failed: " + os_error_text(open_error), open_error);
    }
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return fail("copy asset failed: " + os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("copy asset failed: " + os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("copy asset failed: not a regular file");
    const auto changed = [&](const struct stat& now) {
        return static_cast<std::uint64_t>(now.st_size) != expected->size || mtime_ns(now) != expected->mtime_ns;
    };
    if (expected && changed(st)) return fail("copy asset failed: the file changed after it was listed");
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Created dest = KVO_TRY(create_free_name(folder, source_file_name(source_path)));
    int err = copy_file_contents(source.get(), dest.fd.get(), st.st_size);
    if (err == 0 && ::fchmod(dest.fd.get(), st.st_mode & 0777) != 0) err = errno;
    if (err == 0) err = dest.fd.close_reporting();
    bool changed_meanwhile = false;
    if (err == 0 && expected) {
        struct stat after {};
        changed_meanwhile = ::fstat(source.get(), &after) != 0 || changed(after);
    }
    if (err != 0 || changed_meanwhile) {
        // A half-written copy is of no use to anyone: take it away again.
        dest.fd.reset();
        ::unlink(dest.path.c_str());
        if (changed_meanwhile) return fail("copy asset failed: the file changed while it was copied");
        return fail("copy asset failed: " + os_error_text(err), err);
    }
    std::string rel = "assets/" + asset_id + "/";
    if (!sub_folder.empty()) rel += std::string(sub_folder) + "/";
    return rel + dest.name;
}

}  // namespace

Result<CopyAssetFileOutput> copy_asset_file(const CopyAssetFileInput& input) {
    return CopyAssetFileOutput{KVO_TRY(copy_into(input.root_dir, input.source_path, input.asset_id, {}, nullptr))};
}

Result<std::string> copy_file_into_asset(const std::string& root_dir, const std::string& source_path,
                                         const std::string& asset_id, std::string_view sub_folder,
                                         const SourceState& expected) {
    return copy_into(root_dir, source_path, asset_id, sub_folder, &expected);
}

}  // namespace kvo::commands
