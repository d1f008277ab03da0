// delete_local_file and delete_local_files: best-effort removal of library
// files after the catalogue has let go of them.

#include <sys/stat.h>
#include <unistd.h>

#include "kvo/commands/commands.hpp"
#include "library_dirs.hpp"
#include "kvo/base/files.hpp"
#include "sys_error.hpp"

namespace kvo::commands {

namespace {

// unlink removes a link itself and refuses folders, which is exactly what a
// listed path may lose. Failures are passed over: the catalogue no longer
// names the file either way.
void remove_listed(const std::string& root_dir, const std::string& rel_path) {
    if (auto path = join_root_rel(root_dir, rel_path)) (void)::unlink(path->c_str());
}

}  // namespace

Result<void> delete_local_file(const DeleteLocalFileInput& input) {
    remove_listed(input.root_dir, input.rel_path);
    return {};
}

Result<void> delete_local_files(const DeleteLocalFilesInput& input) {
    for (const std::string& rel : input.asset_rel_paths) remove_listed(input.root_dir, rel);
    for (const std::string& rel : input.cover_rel_paths) remove_listed(input.root_dir, rel);
    // A root holding a NUL names no folder, just as a missing root does.
    if (!is_plain_asset_id(input.asset_id) || contains_nul(input.root_dir)) return {};

    const std::string folder = join_path(join_path(input.root_dir, "assets"), input.asset_id);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (int err = remove_tree(folder); err != 0)
        return fail("No pude eliminar la carpeta completa del asset: " + os_error_text(err));
    return {};
}

}  // namespace kvo::commands
