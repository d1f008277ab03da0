// Bulk edits and deletes: each asset changed whole or not at all.

#include "kvo/bulk/bulk.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "kvo/base/text.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/pragma.hpp"
#include "kvo/commands/commands.hpp"
#include "kvo/jobs/journal.hpp"

namespace kvo::bulk {

namespace {

using Clock = std::chrono::steady_clock;

// Edits commit in batches that stay well under 50 ms, so that browsing and
// the page's own commands never wait long for the catalogue.
constexpr std::size_t kMaxBatch = 256;
constexpr auto kBatchTarget = std::chrono::milliseconds(20);

// The journal of a delete: "delete <id> <file>... " (tab-separated, the
// asset's files and covers, as library-relative paths, with "|" between the
// two lists) before its row goes; "done <id>" once its files are gone.
constexpr std::string_view kJournalKind = "delete";

// While a bulk job runs on its connection, commits wait for the disk only at
// checkpoints (with the write-ahead log a killed process still leaves every
// committed batch whole), the pages of the indexes its rows are spread over
// stay in memory between batches, and a statement's own undo record (a
// statement over many rows outgrows the part kept in memory) is not written
// to a file. The log is copied back into the file between batches, not in
// the commit that crosses the limit: a checkpoint copies up to 64 MiB of log
// and would otherwise hold the job's transaction time.
class BulkPragmas {
  public:
    explicit BulkPragmas(db::Connection& conn)
        : conn_(conn),
          synchronous_(conn, "synchronous", 1),
          cache_(conn, "cache_size", -65536),
          temp_(conn, "temp_store", 2),
          checkpoint_(conn, "wal_autocheckpoint", 0) {
        // The log's size after each commit; the pragma above took SQLite's own
        // checkpoint off the commit, and its restoring puts it back.
        sqlite3_wal_hook(conn.handle(), &BulkPragmas::logged, this);
    }
    BulkPragmas(const BulkPragmas&) = delete;
    BulkPragmas& operator=(const BulkPragmas&) = delete;
    ~BulkPragmas() { sqlite3_wal_hook(conn_.handle(), nullptr, nullptr); }

    // Between batches: copies the log back once it holds 64 MiB. Passive: it
    // waits for no reader or writer, and whatever it cannot copy yet is
    // copied at a later call.
    void checkpoint() {
        if (log_pages_ < kCheckpointPages) return;
        int log = 0, copied = 0;
        if (sqlite3_wal_checkpoint_v2(conn_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                      &copied) != SQLITE_OK)
            return;
        if (copied >= log) log_pages_ = 0;
    }

  private:
    static constexpr int kCheckpointPages = 16384;

    static int logged(void* self, sqlite3*, const char*, int pages) {
        static_cast<BulkPragmas*>(self)->log_pages_ = pages;
        return SQLITE_OK;
    }

    db::Connection& conn_;
    db::ScopedPragma synchronous_;
    db::ScopedPragma cache_;
    db::ScopedPragma temp_;
    db::ScopedPragma checkpoint_;
    int log_pages_ = 0;
};

// The next batch as large as fits the time a batch may hold the catalogue.
std::size_t next_batch(std::size_t batch, Clock::duration took) {
    if (took < kBatchTarget / 2) return std::min(batch * 2, kMaxBatch);
    if (took > kBatchTarget && batch > 1) return batch / 2;
    return batch;
}

bool cancelled(const Hooks& hooks) { return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed); }

std::set<std::string> folds(std::span<const std::string> tags) {
    std::set<std::string> out;
    for (const auto& tag : tags)
        for (const auto& part : split_tags(tag)) out.insert(db::fold_text(part));
    return out;
}

bool apply(const Edit& edit, std::string& tags, std::vector<std::string>& categories) {
    bool changed = false;
    if (auto edited = edit_tags(tags, edit.add_tags, edit.remove_tags)) {
        tags = std::move(*edited);
        changed = true;
    }
    if (edit.unset_category) {
        const auto before = categories.size();
        std::erase(categories, *edit.unset_category);
        changed |= categories.size() != before;
    }
    if (edit.set_category &&
        std::find(categories.begin(), categories.end(), *edit.set_category) == categories.end()) {
        categories.push_back(*edit.set_category);
        changed = true;
    }
    return changed;
}

Result<bool> asset_exists(db::Connection& conn, const std::string& id) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.handle(), "SELECT 1 FROM assets WHERE id = ?1", -1, &stmt, nullptr) != SQLITE_OK)
        return fail(sqlite3_errmsg(conn.handle()), sqlite3_extended_errcode(conn.handle()));
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(conn.handle()), sqlite3_extended_errcode(conn.handle()));
}

std::string delete_line(const std::string& id, const std::vector<std::string>& files,
                        const std::vector<std::string>& covers) {
    std::string line = "delete\t" + jobs::escape_field(id);
    for (const auto& f : files) line += "\t" + jobs::escape_field(f);
    line += "\t|";
    for (const auto& c : covers) line += "\t" + jobs::escape_field(c);
    return line;
}

void remove_files(const std::string& root, const std::string& id, const std::vector<std::string>& files,
                  const std::vector<std::string>& covers, std::vector<Failure>* failed) {
    auto removed = commands::delete_local_files({root, id, files, covers});
    if (!removed && failed) failed->push_back({id, removed.error().message});
}

}  // namespace

std::optional<std::string> edit_tags(std::string_view text, std::span<const std::string> add,
                                     std::span<const std::string> remove) {
    const std::set<std::string> removing = folds(remove);
    std::vector<std::string> kept;
    std::set<std::string> present;
    bool changed = false;
    for (auto& tag : split_tags(text)) {
        std::string fold = db::fold_text(tag);
        if (removing.contains(fold)) {
            changed = true;
            continue;
        }
        present.insert(std::move(fold));
        kept.push_back(std::move(tag));
    }
    for (const auto& wanted : add)
        for (auto& tag : split_tags(wanted)) {
            std::string fold = db::fold_text(tag);
            if (removing.contains(fold) || !present.insert(std::move(fold)).second) continue;
            kept.push_back(std::move(tag));
            changed = true;
        }
    if (!changed) return std::nullopt;
    std::string out;
    for (const auto& tag : kept) {
        if (!out.empty()) out += ", ";
        out += tag;
    }
    return out;
}

Result<Summary> edit_assets(db::Connection& conn, std::span<const std::string> ids, const Edit& edit,
                            const Hooks& hooks) {
    BulkPragmas pragmas(conn);
    Summary summary;
    Progress progress{0, ids.size()};
    if (hooks.progress) hooks.progress(progress);
    std::size_t batch = 16;
    for (std::size_t begin = 0; begin < ids.size();) {
        if (cancelled(hooks)) {
            summary.cancelled = true;
            break;
        }
        const std::size_t n = std::min(batch, ids.size() - begin);
        const auto started = Clock::now();
        const auto changed = db::modify_assets(
            conn, ids.subspan(begin, n),
            [&](std::string& tags, std::vector<std::string>& categories) {
                return apply(edit, tags, categories);
            });
        if (!changed) {
            for (std::size_t i = begin; i < begin + n; ++i) summary.failed.push_back({ids[i], changed.error().message});
        } else {
            summary.changed += static_cast<std::size_t>(*changed);
            summary.unchanged += n - static_cast<std::size_t>(*changed);
        }
        begin += n;
        // The next batch as large as fits the time a batch may hold the catalogue.
        const auto took = Clock::now() - started;
        summary.catalogue_seconds += std::chrono::duration<double>(took).count();
        batch = next_batch(batch, took);
        pragmas.checkpoint();
        progress.done = begin;
        if (hooks.progress) hooks.progress(progress);
    }
    return summary;
}

Result<Summary> delete_assets(db::Connection& conn, const std::string& library_root, std::span<const std::string> ids,
                              const Hooks& hooks) {
    BulkPragmas pragmas(conn);
    (void)KVO_TRY(recover_interrupted_deletes(conn, library_root));
    jobs::Journal journal = KVO_TRY(jobs::Journal::create(library_root, kJournalKind));
    Summary summary;
    Progress progress{0, ids.size()};
    if (hooks.progress) hooks.progress(progress);
    std::size_t batch = 16;
    for (std::size_t begin = 0; begin < ids.size();) {
        if (cancelled(hooks)) {
            summary.cancelled = true;
            break;
        }
        const std::size_t n = std::min(batch, ids.size() - begin);
        const auto some = ids.subspan(begin, n);
        const auto started = Clock::now();
        // The files are named in the journal before the rows go, so that a
        // kill between the two still lets the next start remove them.
        const auto deleted = db::delete_assets(
            conn, some, [&](const std::vector<std::optional<db::DeletedAsset>>& going) -> Result<void> {
                std::string lines;
                for (std::size_t i = 0; i < going.size(); ++i) {
                    if (!going[i]) continue;
                    if (!lines.empty()) lines += '\n';
                    lines += delete_line(some[i], going[i]->asset_rel_paths, going[i]->cover_rel_paths);
                }
                if (lines.empty()) return {};
                return journal.append(lines);
            });
        const auto took = Clock::now() - started;
        summary.catalogue_seconds += std::chrono::duration<double>(took).count();
        if (!deleted) {
            for (const auto& id : some) summary.failed.push_back({id, deleted.error().message});
        } else {
            std::string done;
            for (std::size_t i = 0; i < some.size(); ++i) {
                const auto& gone = (*deleted)[i];
                if (!gone) {
                    ++summary.unchanged;
                    continue;
                }
                remove_files(library_root, some[i], gone->asset_rel_paths, gone->cover_rel_paths,
                             &summary.failed);
                ++summary.changed;
                if (!done.empty()) done += '\n';
                done += "done\t" + jobs::escape_field(some[i]);
            }
            if (!done.empty()) KVO_TRY_VOID(journal.append(done));
        }
        // One progress event an asset, as when each went in a transaction
        // of its own.
        for (std::size_t i = 0; i < n; ++i) {
            progress.done = begin + i + 1;
            if (hooks.progress) hooks.progress(progress);
        }
        begin += n;
        batch = next_batch(batch, took);
        pragmas.checkpoint();
    }
    journal.finish();
    return summary;
}

Result<std::size_t> recover_interrupted_deletes(db::Connection& conn, const std::string& library_root) {
    std::size_t recovered = 0;
    const auto journals = jobs::InterruptedJournals::find(library_root, kJournalKind);
    for (const auto& journal : journals.all()) {
        struct Named {
            std::vector<std::string> files, covers;
        };
        std::map<std::string, Named> begun;
        for (const auto& line : journal.lines) {
            const auto f = jobs::fields(line);
            if (f.size() >= 3 && f[0] == "delete") {
                Named named;
                bool covers = false;
                for (std::size_t i = 2; i < f.size(); ++i) {
                    if (f[i] == "|") covers = true;
                    else (covers ? named.covers : named.files).push_back(f[i]);
                }
                begun[f[1]] = std::move(named);
            }
            if (f.size() == 2 && f[0] == "done") begun.erase(f[1]);
        }
        for (const auto& [id, named] : begun) {
            // Still in the catalogue: the kill came before its row went, and
            // the asset keeps its row and every file.
            if (KVO_TRY(asset_exists(conn, id))) continue;
            remove_files(library_root, id, named.files, named.covers, nullptr);
            ++recovered;
        }
        journals.remove(journal);
    }
    return recovered;
}

Result<std::vector<std::string>> matching_ids(db::Connection& conn, const std::string& search,
                                              const std::optional<std::string>& file_type,
                                              const std::optional<std::string>& tag) {
    std::vector<std::string> ids;
    constexpr std::int64_t kPage = 200;  // the listing's largest page
    for (std::int64_t page = 1;; ++page) {
        const db::AssetsPage listed = KVO_TRY(db::list_assets(conn, page, kPage, search, file_type,
                                                                      db::SortOrder::newest, tag));
        for (const auto& row : listed.items) ids.push_back(row.id);
        if (page >= listed.total_pages || listed.items.empty()) return ids;
    }
}

}  // namespace kvo::bulk
