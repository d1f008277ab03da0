#include "embedded_server.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "kvo/base/text.hpp"
#include "kvo/bulk/bulk.hpp"
#include "kvo/covers/covers.hpp"
#include "kvo/import/run.hpp"
#include "kvo/catalog/db.hpp"

namespace kvo::embedded_server {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links. A path with a NUL cannot name anything on disk, and
// a missing path, a plain file or an unreadable status all count as "no folder".
bool is_existing_folder(const std::string& root) {
    if (root.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<db::Connection> open_library_database(const std::string& root, std::string* path) {
    // operator/ adds no second separator when the root already ends with one.
    const fs::path db_dir = fs::path(root) / "kvo-db";
    std::error_code ec;
    fs::create_directories(db_dir, ec);  // mode 0777 before the umask
    if (ec) return fail("No pude crear kvo-db: " + ec.message());

    const fs::path db_path = db_dir / "lumbrel.sqlite";
    if (path) *path = db_path.string();
    auto conn = db::Connection::open(db_path.string());
    if (!conn) return fail("No pude abrir lumbrel.sqlite: " + conn.error().message);
    if (auto ready = db::init_db(*conn); !ready)
        return fail("No pude inicializar la base: " + ready.error().message);
    return std::move(*conn);
}

Result<std::string> select_library_database(server::AppState& state, const std::string& root) {
    if (!is_existing_folder(root)) return fail("La carpeta seleccionada no existe");

    // Prepared before the lock is taken: the catalogue in use stays available
    // meanwhile, and a failure here leaves it in place.
    std::string db_path;
    db::Connection conn = KVO_TRY(open_library_database(root, &db_path));
    // What a job killed half-way left in this library is finished or undone
    // now, before anything is shown: the files of an import's unfinished
    // asset go, and so do those of assets a bulk delete had already taken
    // out of the catalogue. A failure here leaves them for the next time.
    (void)import::recover_interrupted_imports(conn, root);
    (void)bulk::recover_interrupted_deletes(conn, root);
    (void)covers::recover_interrupted_covers(conn, root);

    KVO_TRY_VOID(state.replace_connection(std::move(conn)));
    // Paths are bytes on Linux; the caller gets text.
    return to_valid_utf8(db_path);
}

}  // namespace kvo::embedded_server
