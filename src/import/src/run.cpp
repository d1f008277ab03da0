// run_import and its journal: one whole asset at a time, never half of one.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <cerrno>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "kvo/base/files.hpp"
#include "kvo/base/text.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/pragma.hpp"
#include "kvo/commands/commands.hpp"
#include "kvo/commands/import_files.hpp"
#include "kvo/import/run.hpp"
#include "kvo/jobs/journal.hpp"

namespace kvo::import {

namespace {

// The journal: "begin <asset id> <cover rel path or ->" before anything of
// the asset is written, "done <asset id>" once its row is in (tab-separated).
constexpr std::string_view kJournalKind = "import";

// How far the hashing may read ahead of the copies: well within what the
// page cache keeps, so the copies read what the hashing just read.
constexpr std::uint64_t kHashLead = std::uint64_t{256} << 20;

std::string join(const std::string& a, std::string_view b) {
    if (!a.empty() && a.back() == '/') return a + std::string(b);
    return a + "/" + std::string(b);
}

// A catalogue failure that every later asset would meet too.
bool catalogue_unwritable(const Error& error) {
    const int primary = error.code & 0xff;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
           primary == SQLITE_CORRUPT;
}

// Removes what an unrecorded asset put in the library: its folder under
// assets/ and its cover. Only names the journal gave, and only in the
// library's own folders.
void remove_asset_files(const std::string& root, const std::string& asset_id, const std::string& cover_rel) {
    if (!is_uuid_text(asset_id)) return;
    (void)remove_tree(join(join(root, "assets"), asset_id));
    if (cover_rel.starts_with("covers/cover_") && cover_rel.find('/', 7) == std::string::npos &&
        cover_rel.ends_with(".jpg"))
        ::unlink(join(root, cover_rel).c_str());
}

std::string parent_of(const std::string& dest) {
    const auto slash = dest.rfind('/');
    return slash == std::string::npos ? std::string() : dest.substr(0, slash);
}

bool cancelled(const ImportHooks& hooks) { return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed); }

// Rows go in several assets per transaction: each commit writes every page it
// touched (the ids are random, so each asset touches pages of its own in
// several indexes) and would otherwise be most of the time of a small asset.
// A batch is written once it holds as many assets as the last one wrote in
// about kBatchTime — the write lock is never held long, so the window's own
// saves do not wait — or once its oldest asset has waited kBatchWait (so the
// grid sees new assets as they come).
constexpr auto kBatchTime = std::chrono::milliseconds(25);
constexpr std::size_t kMinBatch = 8;
constexpr auto kBatchWait = std::chrono::milliseconds(250);

class Importer {
  public:
    Importer(db::Connection& conn, const std::string& root, const Walk& walk, const ImportOptions& options,
             const ImportHooks& hooks, jobs::Journal& journal)
        : conn_(conn), root_(root), walk_(walk), options_(options), hooks_(hooks), journal_(journal),
          batch_limit_(std::clamp<std::size_t>(64, 1, std::max<std::size_t>(options.max_batch, 1))) {}

    ImportSummary run(const std::vector<PlannedAsset>& assets) {
        progress_.total = assets.size();
        for (const auto& asset : assets)
            for (const auto& file : asset.files) progress_.bytes_total += walk_.files[file.walk_index].size;
        report();
        for (const auto& asset : assets) {
            if (cancelled(hooks_)) {
                summary_.cancelled = true;
                break;
            }
            progress_.current = asset.name;
            import_one(asset);
            ++progress_.done;
            std::uint64_t bytes = 0;
            for (const auto& file : asset.files) bytes += walk_.files[file.walk_index].size;
            progress_.bytes_done += bytes;
            if (options_.front) options_.front->consumed(bytes);
            if (!pending_.empty() && (pending_.size() >= batch_limit_ || Clock::now() - oldest_ >= kBatchWait))
                flush();
            report();
            if (summary_.stopped || summary_.cancelled) break;
        }
        // What is pending is whole on disk: its rows go in even after a
        // cancel or a stop (a full disk may refuse them; they are then
        // taken away like any asset that failed).
        flush();
        return std::move(summary_);
    }

  private:
    using Clock = std::chrono::steady_clock;

    // An asset whose files and cover are in place, waiting for its row.
    struct Ready {
        const PlannedAsset* asset;
        db::NewAsset row;
        std::string cover_rel;
        std::vector<std::pair<commands::StoredFile, Digest>> hashes;
    };

    void report() {
        if (hooks_.progress) hooks_.progress(progress_);
    }

    void issue(const PlannedAsset& asset, std::string file, std::string reason) {
        summary_.issues.push_back({asset.name, std::move(file), std::move(reason)});
    }

    // Stops the whole import for a reason every later asset would meet too.
    bool stops(const Error& error, bool from_catalogue) {
        const bool full = from_catalogue ? (error.code & 0xff) == SQLITE_FULL
                                         : error.code == ENOSPC || error.code == EDQUOT;
        if (full) {
            summary_.stopped = "Disco lleno: la importación se detuvo.";
            return true;
        }
        if (from_catalogue ? catalogue_unwritable(error) : error.code == EROFS) {
            summary_.stopped = "La biblioteca no se puede escribir: " + error.message;
            return true;
        }
        return false;
    }

    bool duplicate(const PlannedFile& file) const {
        return options_.scan && options_.skip_duplicates && options_.scan->duplicates[file.walk_index];
    }

    void give_up(const PlannedAsset& asset, const std::string& id, const std::string& cover_rel, std::string reason) {
        remove_asset_files(root_, id, cover_rel);
        ++summary_.failed;
        issue(asset, {}, std::move(reason));
    }

    // Writes the rows of the pending assets, with their stored hashes, in one
    // transaction; when that fails for a reason that is not the whole
    // import's, each goes in alone, so that one bad row costs only its asset.
    void flush() {
        if (pending_.empty()) return;
        std::vector<Ready> batch = std::move(pending_);
        pending_.clear();
        if (commit(batch)) return;
        for (auto& one : batch) {
            if (!summary_.stopped && commit(std::span<Ready>(&one, 1))) continue;
            give_up(*one.asset, one.row.id, one.cover_rel, summary_.stopped ? *summary_.stopped : last_error_);
        }
    }

    // true once the rows of `batch` are in.
    bool commit(std::span<Ready> batch) {
        std::vector<db::NewAsset> rows;
        std::vector<std::pair<commands::StoredFile, Digest>> hashes;
        rows.reserve(batch.size());
        for (const auto& ready : batch) {
            rows.push_back(ready.row);
            hashes.insert(hashes.end(), ready.hashes.begin(), ready.hashes.end());
        }
        // The hashes are kept for the next import's duplicate search; they
        // land with the rows of their files.
        const auto start = Clock::now();
        auto written = batches_.insert(rows, [&]() -> Result<void> {
            if (hashes.empty()) return {};
            return hash_recorder_.record(hashes);
        });
        const auto took = Clock::now() - start;
        summary_.catalogue_seconds += std::chrono::duration<double>(took).count();
        const double per_asset = std::chrono::duration<double>(took).count() / static_cast<double>(batch.size());
        batch_limit_ = std::clamp(
            static_cast<std::size_t>(std::chrono::duration<double>(kBatchTime).count() / std::max(per_asset, 1e-6)),
            std::min(kMinBatch, options_.max_batch), std::max<std::size_t>(options_.max_batch, 1));
        if (!written) {
            last_error_ = written.error().message;
            (void)stops(written.error(), true);
            return false;
        }
        summary_.imported += batch.size();
        std::string done;
        for (const auto& ready : batch) done += "done\t" + ready.row.id + "\n";
        done.pop_back();
        if (auto noted = journal_.append(done); !noted) summary_.stopped = noted.error().message;
        return true;
    }

    void import_one(const PlannedAsset& asset) {
        if (options_.front) {
            std::size_t last = 0;
            for (const auto& file : asset.files) last = std::max(last, file.walk_index);
            if (!options_.front->wait_hashed(last + 1)) {
                summary_.cancelled = true;
                return;
            }
        }
        const auto duplicates = static_cast<std::size_t>(
            std::count_if(asset.files.begin(), asset.files.end(), [&](const PlannedFile& f) { return duplicate(f); }));
        summary_.duplicate_files += duplicates;
        if (duplicates == asset.files.size()) {
            ++summary_.skipped;
            const Duplicate& first = *options_.scan->duplicates[asset.files.front().walk_index];
            return issue(asset, {},
                         (first.of == Duplicate::Of::library ? "duplicate of " : "duplicate of the imported ") +
                             to_valid_utf8(first.where));
        }
        const std::string id = new_uuid_v4();
        const std::string cover_rel = asset.cover ? "covers/cover_" + new_uuid_v4() + ".jpg" : "-";
        if (auto begun = journal_.append("begin\t" + id + "\t" + cover_rel); !begun) {  // no tab in either
            summary_.stopped = begun.error().message;
            ++summary_.failed;
            return;
        }

        if (auto made = commands::make_asset_folder(root_, id); !made) {
            if (stops(made.error(), false)) return give_up(asset, id, cover_rel, *summary_.stopped);
            return give_up(asset, id, cover_rel, made.error().message);
        }
        std::vector<std::string> rel_paths;
        std::vector<std::pair<commands::StoredFile, Digest>> hashes;
        for (const auto& file : asset.files) {
            if (duplicate(file)) continue;
            if (cancelled(hooks_)) {
                summary_.cancelled = true;
                return give_up(asset, id, cover_rel, "cancelled");
            }
            const WalkFile& source = walk_.files[file.walk_index];
            auto copied = commands::copy_file_into_asset(root_, join(walk_.folder, source.rel), id,
                                                         parent_of(file.dest), {source.size, source.mtime_ns});
            if (!copied) {
                if (stops(copied.error(), false)) return give_up(asset, id, cover_rel, *summary_.stopped);
                issue(asset, file.dest, copied.error().message);
                continue;
            }
            rel_paths.push_back(copied->rel_path);
            if (options_.scan && options_.scan->digests[file.walk_index])
                hashes.emplace_back(std::move(*copied), *options_.scan->digests[file.walk_index]);
        }
        if (rel_paths.empty()) return give_up(asset, id, cover_rel, "no file could be copied");

        std::vector<std::string> covers;
        const auto covers_start = Clock::now();
        struct Timed {
            double& seconds;
            Clock::time_point start;
            ~Timed() { seconds += std::chrono::duration<double>(Clock::now() - start).count(); }
        } timed{summary_.cover_seconds, covers_start};
        std::optional<std::size_t> picture = asset.cover;
        if (asset.cover_source == CoverSource::main_file) {
            // Made from the main file; the largest picture when that gives none.
            picture = asset.fallback_cover;
            if (options_.make_cover) {
                const WalkFile& main = walk_.files[asset.files.front().walk_index];
                auto made = options_.make_cover(join(walk_.folder, main.rel), cover_rel.substr(7));
                if (made) {
                    covers.push_back(cover_rel);
                    picture.reset();
                } else {
                    if (stops(made.error(), false)) return give_up(asset, id, cover_rel, *summary_.stopped);
                    if (!picture) issue(asset, asset.files.front().dest, "cover: " + made.error().message);
                }
            }
        }
        if (picture) {
            const WalkFile& source = walk_.files[asset.files[*picture].walk_index];
            auto made = commands::import_cover_as(root_, join(walk_.folder, source.rel), cover_rel.substr(7));
            if (made) {
                covers.push_back(std::move(*made));
            } else {
                if (stops(made.error(), false)) return give_up(asset, id, cover_rel, *summary_.stopped);
                issue(asset, asset.files[*picture].dest, "cover: " + made.error().message);
            }
        }

        std::vector<std::string> categories =
            asset.category ? std::vector<std::string>{*asset.category} : std::vector<std::string>{};
        if (pending_.empty()) oldest_ = Clock::now();
        pending_.push_back({&asset,
                            {id, asset.name, asset.tags, std::move(rel_paths), std::move(covers), std::move(categories)},
                            cover_rel,
                            std::move(hashes)});
    }

    db::Connection& conn_;
    const std::string& root_;
    const Walk& walk_;
    const ImportOptions& options_;
    const ImportHooks& hooks_;
    jobs::Journal& journal_;
    ImportProgress progress_;
    ImportSummary summary_;
    std::vector<Ready> pending_;
    Clock::time_point oldest_;
    std::string last_error_;
    std::size_t batch_limit_;
    // Prepared once for all the batches.
    db::AssetBatches batches_{conn_};
    HashRecorder hash_recorder_{conn_};
};

// While it imports, the job's own connection syncs at checkpoints rather
// than at each commit (with the write-ahead log a killed process still leaves
// every committed batch whole, and the journal undoes the rest), and
// checkpoints seldom: each batch touches pages all over several indexes, and
// a checkpoint after every batch would write them to the file again each time.
// It keeps its temporary files in memory: the listing additions' catch-up
// runs under a savepoint, whose copies of the pages it changes otherwise go to
// a new file on disk at every batch (a third of all the import's writes).
class ImportPragmas {
  public:
    explicit ImportPragmas(db::Connection& conn)
        : conn_(conn), synchronous_(conn, "synchronous", 1), checkpoint_(conn, "wal_autocheckpoint", kCheckpointPages),
          temp_store_(conn, "temp_store", 2) {}
    ~ImportPragmas() {
        sqlite3_exec(conn_.handle(), "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    }
    ImportPragmas(const ImportPragmas&) = delete;
    ImportPragmas& operator=(const ImportPragmas&) = delete;

  private:
    static constexpr int kCheckpointPages = 16384;  // 64 MiB of log

    db::Connection& conn_;
    db::ScopedPragma synchronous_;
    db::ScopedPragma checkpoint_;
    db::ScopedPragma temp_store_;
};

}  // namespace

Result<ImportSummary> run_import(db::Connection& conn, const std::string& library_root, const Walk& walk,
                                 const std::vector<PlannedAsset>& assets, const ImportOptions& options,
                                 const ImportHooks& hooks) {
    KVO_TRY_VOID(commands::ensure_library_dirs(library_root));
    (void)KVO_TRY(recover_interrupted_imports(conn, library_root));
    jobs::Journal journal = KVO_TRY(jobs::Journal::create(library_root, kJournalKind));
    const ImportPragmas pragmas(conn);
    ImportSummary summary = Importer(conn, library_root, walk, options, hooks, journal).run(assets);
    journal.finish();
    return summary;
}

Result<ImportSummary> hash_and_import(db::Connection& conn, const std::string& library_root, const Walk& walk,
                                      const std::vector<PlannedAsset>& assets, ImportOptions options,
                                      const ImportHooks& hooks) {
    const LibraryHashes library =
        KVO_TRY(hash_library_candidates(conn, library_root, walk, {nullptr, hooks.cancel}));
    if (library.cancelled) {
        ImportSummary cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    DuplicateScan scan;
    scan.digests.resize(walk.files.size());
    scan.duplicates.resize(walk.files.size());
    HashFront front(kHashLead);
    std::thread hasher([&] {
        hash_walked_files(library_root, walk, library, scan, {nullptr, hooks.cancel}, &front);
        front.finish();
    });
    struct Joined {
        HashFront& front;
        std::thread& hasher;
        ~Joined() {
            front.abandon();
            hasher.join();
        }
    } joined{front, hasher};
    options.scan = &scan;
    options.front = &front;
    return run_import(conn, library_root, walk, assets, options, hooks);
}

Result<Recovery> recover_interrupted_imports(db::Connection& conn, const std::string& library_root) {
    Recovery recovery;
    const auto journals = jobs::InterruptedJournals::find(library_root, kJournalKind);
    for (const auto& journal : journals.all()) {
        std::map<std::string, std::string> begun;  // asset id -> cover rel path
        for (const auto& line : journal.lines) {
            const auto f = jobs::fields(line);
            if (f.size() == 3 && f[0] == "begin") begun[f[1]] = f[2];
            if (f.size() == 2 && f[0] == "done") begun.erase(f[1]);
        }
        for (const auto& [asset_id, cover_rel] : begun) {
            // An asset whose row went in just before the kill is whole:
            // its row is written after its files, in one transaction.
            const auto files = KVO_TRY(db::list_asset_files(conn, asset_id));
            if (!files.empty()) continue;
            remove_asset_files(library_root, asset_id, cover_rel);
            ++recovery.assets_removed;
        }
        journals.remove(journal);
        ++recovery.journals;
    }
    return recovery;
}

}  // namespace kvo::import
