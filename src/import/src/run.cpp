// run_import and its journal: one whole asset at a time, never half of one.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "kvo/base/files.hpp"
#include "kvo/base/text.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/commands/commands.hpp"
#include "kvo/commands/import_files.hpp"
#include "kvo/import/run.hpp"
#include "kvo/jobs/journal.hpp"

namespace kvo::import {

namespace {

// The journal: "begin <asset id> <cover rel path or ->" before anything of
// the asset is written, "done <asset id>" once its row is in (tab-separated).
constexpr std::string_view kJournalKind = "import";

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

class Importer {
  public:
    Importer(db::Connection& conn, const std::string& root, const Walk& walk, const ImportOptions& options,
             const ImportHooks& hooks, jobs::Journal& journal)
        : conn_(conn), root_(root), walk_(walk), options_(options), hooks_(hooks), journal_(journal) {}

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
            for (const auto& file : asset.files) progress_.bytes_done += walk_.files[file.walk_index].size;
            report();
            if (summary_.stopped || summary_.cancelled) break;
        }
        return std::move(summary_);
    }

  private:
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

    void import_one(const PlannedAsset& asset) {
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
        const auto give_up = [&](std::string reason) {
            remove_asset_files(root_, id, cover_rel);
            ++summary_.failed;
            issue(asset, {}, std::move(reason));
        };

        std::vector<std::string> rel_paths;
        std::vector<std::pair<std::string, Digest>> hashes;
        for (const auto& file : asset.files) {
            if (duplicate(file)) continue;
            if (cancelled(hooks_)) {
                summary_.cancelled = true;
                return give_up("cancelled");
            }
            const WalkFile& source = walk_.files[file.walk_index];
            auto copied = commands::copy_file_into_asset(root_, join(walk_.folder, source.rel), id,
                                                         parent_of(file.dest), {source.size, source.mtime_ns});
            if (!copied) {
                if (stops(copied.error(), false)) return give_up(*summary_.stopped);
                issue(asset, file.dest, copied.error().message);
                continue;
            }
            if (options_.scan && options_.scan->digests[file.walk_index])
                hashes.emplace_back(*copied, *options_.scan->digests[file.walk_index]);
            rel_paths.push_back(std::move(*copied));
        }
        if (rel_paths.empty()) return give_up("no file could be copied");

        std::vector<std::string> covers;
        if (asset.cover) {
            const WalkFile& source = walk_.files[asset.files[*asset.cover].walk_index];
            auto made = commands::import_cover_as(root_, join(walk_.folder, source.rel), cover_rel.substr(7));
            if (made) {
                covers.push_back(std::move(*made));
            } else {
                if (stops(made.error(), false)) return give_up(*summary_.stopped);
                issue(asset, asset.files[*asset.cover].dest, "cover: " + made.error().message);
            }
        }

        const std::vector<std::string> categories =
            asset.category ? std::vector<std::string>{*asset.category} : std::vector<std::string>{};
        auto row = db::insert_asset(conn_, id, asset.name, asset.tags, rel_paths, covers, categories);
        if (!row) {
            if (stops(row.error(), true)) return give_up(*summary_.stopped);
            return give_up(row.error().message);
        }
        ++summary_.imported;
        if (auto done = journal_.append("done\t" + id); !done) summary_.stopped = done.error().message;
        // Kept for the next import's duplicate search; one that does not get
        // written is made again then.
        (void)remember_hashes(conn_, root_, hashes);
    }

    db::Connection& conn_;
    const std::string& root_;
    const Walk& walk_;
    const ImportOptions& options_;
    const ImportHooks& hooks_;
    jobs::Journal& journal_;
    ImportProgress progress_;
    ImportSummary summary_;
};

}  // namespace

Result<ImportSummary> run_import(db::Connection& conn, const std::string& library_root, const Walk& walk,
                                 const std::vector<PlannedAsset>& assets, const ImportOptions& options,
                                 const ImportHooks& hooks) {
    KVO_TRY_VOID(commands::ensure_library_dirs(library_root));
    (void)KVO_TRY(recover_interrupted_imports(conn, library_root));
    jobs::Journal journal = KVO_TRY(jobs::Journal::create(library_root, kJournalKind));
    ImportSummary summary = Importer(conn, library_root, walk, options, hooks, journal).run(assets);
    journal.finish();
    return summary;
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
