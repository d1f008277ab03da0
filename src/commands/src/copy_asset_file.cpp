// copy_asset_file: brings one user file into its asset's folder under a name
// that is free there, never replacing a file that is already in the library.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

#include "kvo/commands/commands.hpp"
#include "kvo/commands/import_files.hpp"
#include "copy_file.hpp"
#include "file_name.hpp"
#include "library_dirs.hpp"
#include "sys_error.hpp"
#include "kvo/base/files.hpp"

namespace kvo::commands {

namespace {

struct Created {
    UniqueFd fd;
    std::string name;
    std::string path;
};

// Creates the first free name of the sequence name, stem_1.ext, stem_2.ext...
// O_EXCL both skips names that are taken (also by dangling links) and settles
// the race with another writer: the search goes on with the next number.
// `make_folder`, when given, is asked once to make the folder when it is
// missing (ENOENT); its errno, when not 0, is the failure.
Result<Created> create_free_name(const std::string& folder, const std::string& name,
                                 const std::function<int()>& make_folder) {
    // Cut at a NUL, every candidate would name the same existing entry and
    // the search would never end.
    if (contains_nul(folder) || contains_nul(name))
        return fail("copy asset failed: " + os_error_text(ENOENT));
    const NameParts parts = split_file_name(name);
    std::string candidate = name;
    bool made = false;
    for (unsigned long long counter = 1;;) {
        std::string path = join_path(folder, candidate);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return Created{UniqueFd(fd), std::move(candidate), std::move(path)};
        const int err = errno;
        if (err == ENOENT && make_folder && !made) {
            made = true;
            if (const int folder_err = make_folder(); folder_err != 0) return fail(
                "create asset dir failed: " + os_error_text(folder_err), folder_err);
            continue;
        }
        if (err != EEXIST) return fail("copy asset failed: " + os_error_text(err), err);
        candidate = numbered_name(parts, counter++);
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

// Makes an imported asset's `folder` (its folder `asset_dir` or one below):
// the asset's folder first, alone; only when even assets/ is missing is the
// library checked and its folders made, as the page's path does. An errno.
int make_asset_dirs(const std::string& root_dir, const std::string& asset_dir, const std::string& folder) {
    if (::mkdir(asset_dir.c_str(), kLibraryDirMode) == 0) {
        if (folder == asset_dir) return 0;
    } else if (errno == ENOENT) {
        auto again = ensure_dirs(root_dir);
        if (!again) return again.error().code != 0 ? again.error().code : ENOENT;
    } else if (errno != EEXIST) {
        return errno;
    }
    return make_dirs(folder, kLibraryDirMode);
}

// Files at least this large are read ahead harder; for a small file the
// advice is a system call that changes nothing.
constexpr off_t kAdviseFrom = off_t{1} << 20;

// The copy behind both doors: the page's copy_asset_file, and the folder
// import's copy into a sub-folder with the source checked against the walk.
// The import (`expected` given) made the library's folders at its start, and
// an asset's folders are made when its first file into them finds them
// missing: one mkdir an asset folder instead of the three a file of the
// page's path costs.
Result<StoredFile> copy_into(const std::string& root_dir, const std::string& source_path,
                             const std::string& asset_id, std::string_view sub_folder,
                             const SourceState* expected) {
    std::optional<LibraryDirs> dirs;
    if (!expected) dirs = KVO_TRY(ensure_dirs(root_dir));

    // Opened before anything is created, so a source that is missing never
    // leaves an asset folder behind. O_NONBLOCK keeps a FIFO from blocking the
    // open; it is left on, as only a regular file is copied and a regular
    // file's reads ignore it.
    UniqueFd source;
    if (!contains_nul(source_path)) source = UniqueFd(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) {
        const int open_error = contains_nul(source_path) ? ENOENT : errno;
        struct stat there {};
        if (open_error == ENOENT || contains_nul(source_path) || ::stat(source_path.c_str(), &there) != 0)
            return fail("El archivo source_path no existe", ENOENT);
        if (!is_plain_asset_id(asset_id)) return fail("asset_id inválido: " + asset_id);
        return fail("copy asset failed: " + os_error_text(open_error), open_error);
    }
    if (!is_plain_asset_id(asset_id)) return fail("asset_id inválido: " + asset_id);
    if (!plain_sub_folder(sub_folder)) return fail("copy asset failed: " + os_error_text(EINVAL), EINVAL);

    const std::string asset_dir = join_path(expected ? join_path(root_dir, "assets") : dirs->assets, asset_id);
    const std::string folder = sub_folder.empty() ? asset_dir : join_path(asset_dir, sub_folder);
    std::function<int()> make_folder;
    if (expected) {
        make_folder = [&] { return make_asset_dirs(root_dir, asset_dir, folder); };
    } else if (int err = make_dirs(folder, kLibraryDirMode); err != 0) {
        return fail("create asset dir failed: " + os_error_text(err), err);
    }

    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return fail("copy asset failed: " + os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("copy asset failed: " + os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("copy asset failed: not a regular file");
    const auto changed = [&](const struct stat& now) {
        return static_cast<std::uint64_t>(now.st_size) != expected->size || mtime_ns(now) != expected->mtime_ns;
    };
    if (expected && changed(st)) return fail("copy asset failed: the file changed after it was listed");
    if (st.st_size >= kAdviseFrom) ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Created dest = KVO_TRY(create_free_name(folder, source_file_name(source_path), make_folder));
    int err = copy_file_contents(source.get(), dest.fd.get(), st.st_size);
    if (err == 0 && ::fchmod(dest.fd.get(), st.st_mode & 0777) != 0) err = errno;
    // What the stored file is as the library will see it (closing changes
    // neither its size nor its time).
    struct stat stored {};
    if (err == 0 && expected && ::fstat(dest.fd.get(), &stored) != 0) err = errno;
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
    return StoredFile{rel + dest.name, static_cast<std::uint64_t>(stored.st_size), mtime_ns(stored)};
}

}  // namespace

Result<CopyAssetFileOutput> copy_asset_file(const CopyAssetFileInput& input) {
    return CopyAssetFileOutput{
        KVO_TRY(copy_into(input.root_dir, input.source_path, input.asset_id, {}, nullptr)).rel_path};
}

Result<void> make_asset_folder(const std::string& root_dir, const std::string& asset_id) {
    if (!is_plain_asset_id(asset_id)) return fail("asset_id inválido: " + asset_id);
    const std::string asset_dir = join_path(join_path(root_dir, "assets"), asset_id);
    if (int err = make_asset_dirs(root_dir, asset_dir, asset_dir); err != 0)
        return fail("create asset dir failed: " + os_error_text(err), err);
    return {};
}

Result<StoredFile> copy_file_into_asset(const std::string& root_dir, const std::string& source_path,
                                         const std::string& asset_id, std::string_view sub_folder,
                                         const SourceState& expected) {
    return copy_into(root_dir, source_path, asset_id, sub_folder, &expected);
}

}  // namespace kvo::commands
