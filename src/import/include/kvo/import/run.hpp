#pragma once
// Folder import, second half: the planned assets brought into a library
// whole. An asset's row is written only once its files and its cover are in
// place (rows go in several assets per transaction); a journal in kvo-db/jobs/ names the asset being
// imported (and its cover) before anything of it is written, so whatever a
// crash leaves half done can be taken away at the next start.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/import/duplicates.hpp"
#include "kvo/import/plan.hpp"

namespace kvo::import {

struct ImportProgress {
    std::size_t done = 0;  // assets finished (imported, skipped or failed)
    std::size_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string current;  // the asset being imported
};

// What was left out and why: a whole asset, or one file or cover of an asset
// that was imported without it.
struct ImportIssue {
    std::string asset;
    std::string file;  // empty for the whole asset
    std::string reason;
};

struct ImportSummary {
    std::size_t imported = 0;
    std::size_t skipped = 0;          // assets every file of which was a duplicate
    std::size_t duplicate_files = 0;  // files left out as duplicates (of skipped assets too)
    std::size_t failed = 0;           // assets not imported
    std::vector<ImportIssue> issues;
    bool cancelled = false;
    // Set when the import stopped before its end for a reason that would stop
    // every later asset too (a full disk, a catalogue that cannot be written).
    std::optional<std::string> stopped;
    // Time spent writing rows (and their stored hashes) to the catalogue,
    // and making covers.
    double catalogue_seconds = 0;
    double cover_seconds = 0;
};

struct ImportOptions {
    // The duplicate scan of the same walk: with it, the hashes of the copied
    // files are kept; with skip_duplicates too, duplicates stay out.
    const DuplicateScan* scan = nullptr;
    bool skip_duplicates = false;
    // When the scan is still being made on another thread: each asset waits
    // for the hashes of its own files.
    HashFront* front = nullptr;
    // The most assets whose rows go in one transaction.
    std::size_t max_batch = 1024;
    // Makes the picture of a file (an asset's main file, for the cover rule's
    // main_file) as covers/<cover_name>; without it such an asset takes its
    // largest picture, if any.
    std::function<Result<void>(const std::string& source, const std::string& cover_name)> make_cover;
};

struct ImportHooks {
    std::function<void(const ImportProgress&)> progress;  // after each asset, and at the start
    const std::atomic<bool>* cancel = nullptr;            // seen between files
};

// Imports `assets` (cut from `walk`) into the library at `library_root`,
// whose catalogue `conn` is open. Undoes first what an earlier import of
// this library left half done.
[[nodiscard]] Result<ImportSummary> run_import(db::Connection& conn, const std::string& library_root,
                                               const Walk& walk, const std::vector<PlannedAsset>& assets,
                                               const ImportOptions& options = {},
                                               const ImportHooks& hooks = {});

// Hashes the walked files (finding duplicates) and imports at once, on two
// threads: each asset waits only for the hashes of its own files, and each
// file is read from the disk once, the copy finding it in the page cache.
// `options` as run_import's, its scan and front made here.
[[nodiscard]] Result<ImportSummary> hash_and_import(db::Connection& conn, const std::string& library_root,
                                                    const Walk& walk, const std::vector<PlannedAsset>& assets,
                                                    ImportOptions options, const ImportHooks& hooks = {});

struct Recovery {
    std::size_t journals = 0;        // interrupted imports found
    std::size_t assets_removed = 0;  // assets whose files were taken away
};

// Takes away the files of every asset an interrupted import began and never
// recorded, then the journals. Nothing else in the library is touched.
[[nodiscard]] Result<Recovery> recover_interrupted_imports(db::Connection& conn, const std::string& library_root);

}  // namespace kvo::import
