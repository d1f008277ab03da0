/*
 * Brings an old-format catalogue up to the current schema with set-based SQL. It registers two SQL
 * functions, creates the image and file tables with their indexes, switches to WAL and adds the
 * categories column. It then back-fills images, files and categories, each in its own transaction.
 * ref_uuid gives every inserted row an id, ref_category turns a path's extension into a category
 * for the UPDATE, and any SQLite error ends the process through run.
 */
#include "upgrade_reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kvo::bench {
namespace {

// sqlite3_exec runs the semicolon-separated statements in order and stops at the first failure, so
// a failed step leaves the later ones unrun.
void run(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "reference upgrade: %s\n", err ? err : "?");
        std::exit(1);
    }
}

// ref_category(path): the type of the text after the last "." (ASCII lower-cased).
void ref_category(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const char* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (path == nullptr) return sqlite3_result_null(ctx);
    const char* dot = std::strrchr(path, '.');
    std::string_view ext_raw = dot ? dot + 1 : path;
    char ext[16];
    // An extension of 16 or more bytes can't fit in ext and gives NULL; the longest listed one,
    // blend, has 5.
    if (ext_raw.size() >= sizeof ext) return sqlite3_result_null(ctx);
    for (std::size_t i = 0; i < ext_raw.size(); ++i) {
        char c = ext_raw[i];
        // Only ASCII letters are lowered, so Main.FBX yields fbx and then 3d; other bytes pass
        // through unchanged.
        ext[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::string_view e(ext, ext_raw.size());
    static constexpr struct {
        std::string_view type, exts[5];
    } types[] = {
        {"3d", {"fbx", "obj", "glb", "gltf", "blend"}},
        {"image", {"png", "jpg", "jpeg", "webp", "tga"}},
        {"video", {"mp4", "mov", "avi", "webm"}},
        {"audio", {"wav", "mp3", "ogg"}},
        {"document", {"pdf", "doc", "docx"}},
    };
    // Rows with fewer than five extensions hold empty entries; skipping them keeps a path ending
    // in a dot, whose extension is empty, from matching video.
    for (const auto& t : types)
        for (auto x : t.exts)
            if (!x.empty() && x == e)
                return sqlite3_result_text(ctx, t.type.data(), static_cast<int>(t.type.size()),
                                           SQLITE_STATIC);
    sqlite3_result_null(ctx);
}

// ref_uuid(): version-4 UUID text from SQLite's own random source.
void ref_uuid(sqlite3_context* ctx, int, sqlite3_value**) {
    unsigned char b[16];
    sqlite3_randomness(sizeof b, b);
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, as a version-4 UUID
    // requires.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    char out[36];
    int o = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = hex[b[i] >> 4];
        out[o++] = hex[b[i] & 15];
    }
    // 36 characters: 32 hex digits plus dashes before bytes 4, 6, 8 and 10. SQLITE_TRANSIENT is
    // used because out lives on this stack frame.
    sqlite3_result_text(ctx, out, 36, SQLITE_TRANSIENT);
}

constexpr const char* kUuid = "ref_uuid()";

}  // namespace

void reference_upgrade(sqlite3* db) {
    sqlite3_create_function(db, "ref_category", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            ref_category, nullptr, nullptr);
    // Not marked deterministic, so SQLite calls it anew for each selected row and each inserted
    // row gets its own id.
    sqlite3_create_function(db, "ref_uuid", 0, SQLITE_UTF8, nullptr, ref_uuid, nullptr, nullptr);
    run(db, "PRAGMA cache_size = -65536");
    // journal_mode can't change inside a transaction, so the table step commits first. ADD COLUMN
    // fails, and run exits, if assets already has categories.
    run(db,
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS asset_images (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, "
        "rel_path TEXT NOT NULL, position INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, "
        "rel_path TEXT NOT NULL, position INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS idx_asset_images_asset_id ON asset_images(asset_id, position);"
        "CREATE INDEX IF NOT EXISTS idx_asset_files_asset_id ON asset_files(asset_id, position);"
        "COMMIT;"
        "PRAGMA journal_mode=WAL;"
        "BEGIN IMMEDIATE;"
        "ALTER TABLE assets ADD COLUMN categories TEXT NOT NULL DEFAULT '';"
        "COMMIT;");
    // Gives each asset that has a cover and no image row yet one image at position 0; the NOT IN
    // test keeps a second run from duplicating rows.
    std::string images = std::string(
                             "BEGIN IMMEDIATE; INSERT INTO asset_images (id, asset_id, "
                             "rel_path, position) SELECT ") +
                         kUuid +
                         ", id, cover_rel_path, 0 FROM assets WHERE cover_rel_path != '' AND id "
                         "NOT IN (SELECT DISTINCT asset_id FROM asset_images); COMMIT;";
    run(db, images.c_str());
    std::string files = std::string(
                            "BEGIN IMMEDIATE; INSERT INTO asset_files (id, asset_id, "
                            "rel_path, position) SELECT ") +
                        kUuid +
                        ", id, asset_rel_path, 0 FROM assets WHERE asset_rel_path != '' AND id "
                        "NOT IN (SELECT DISTINCT asset_id FROM asset_files); COMMIT;";
    run(db, files.c_str());
    // Only rows still at the '' default and with a recognised extension are updated; all others
    // keep ''.
    run(db,
        "BEGIN IMMEDIATE;"
        "UPDATE assets SET categories = ref_category(asset_rel_path) "
        "WHERE categories = '' AND ref_category(asset_rel_path) IS NOT NULL;"
        "COMMIT;");
    run(db, "PRAGMA cache_size = -2000");
}

}  // namespace kvo::bench
