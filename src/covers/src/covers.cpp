// make_cover, and the covers of assets already in the library.

#include "kvo/covers/covers.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "kvo/base/text.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/commands/import_files.hpp"
#include "kvo/import/plan.hpp"
#include "kvo/jobs/journal.hpp"

namespace kvo::covers {

namespace {

// The journal: "begin <asset id> <cover rel path>" before the cover file is
// written, "done <asset id>" once its row is in (tab-separated).
constexpr std::string_view kJournalKind = "covers";

// Adds a slash only when `a` does not already end in one, so join("/lib/", "x") and join("/lib",
// "x") both give "/lib/x"; an empty `a` gives "/x".
std::string join(const std::string& a, std::string_view b) {
    if (!a.empty() && a.back() == '/') return a + std::string(b);
    return a + "/" + std::string(b);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Builds one line from every failed attempt, as "name: reason" joined by "; ". An empty list means
// make_cover had no path to try.
std::string reasons_text(const std::vector<Attempt>& reasons) {
    if (reasons.empty()) return "the asset has no files";
    std::string text;
    for (const auto& r : reasons) {
        if (!text.empty()) text += "; ";
        text += to_valid_utf8(base_name(r.path)) + ": " + r.reason;
    }
    return text;
}

void remove_cover(const std::string& root, const std::string& cover_rel) {
    // Deletes only a path of the form covers/cover_….jpg with no further slash past "covers/", so
    // a journal line or row naming any other path never deletes it. A failed unlink is ignored.
    if (cover_rel.starts_with("covers/cover_") && cover_rel.find('/', 7) == std::string::npos &&
        cover_rel.ends_with(".jpg"))
        ::unlink(join(root, cover_rel).c_str());
}

// Reports a failed listing through `status` and returns an empty list, so callers must check
// `status` before trusting the result.
std::vector<std::string> stored_paths(db::Connection& conn, const std::string& root, const std::string& asset_id,
                                      Result<void>& status) {
    std::vector<std::string> paths;
    auto files = db::list_asset_files(conn, asset_id);
    if (!files) {
        status = std::unexpected(files.error());
        return paths;
    }
    for (const auto& f : *files) paths.push_back(join(root, f.rel_path));
    return paths;
}

}  // namespace

std::vector<std::string> in_main_file_order(std::vector<std::string> paths) {
    // Orders by the numeric value of the import kind first, then by file name alone. Because the
    // sort is stable, equal paths keep their given order.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const auto ka = static_cast<int>(import::kind_of(a)), kb = static_cast<int>(import::kind_of(b));
        if (ka != kb) return ka < kb;
        return base_name(a) < base_name(b);
    });
    return paths;
}

// Tries each path in main-file order and stops at the first cover made; each failure adds its
// reason and moves on. Cancellation is checked before every try. If no path succeeds, `cover`
// stays empty and `reasons` says why. A failure to store the cover is returned as an error.
Result<MadeCover> make_cover(const std::string& root, const std::vector<std::string>& paths,
                             const std::atomic<bool>* cancel, const ChildLimits& limits,
                             const std::string& cover_name) {
    MadeCover made;
    for (const auto& path : in_main_file_order(paths)) {
        if (cancelled(cancel)) {
            made.cancelled = true;
            break;
        }
        auto jpeg = run_cover_maker(path, limits);
        if (!jpeg) {
            made.reasons.push_back({path, jpeg.error().message});
            continue;
        }
        // A caller-given name is used as is, so the batch can journal the name before the file
        // exists.
        const std::string name = cover_name.empty() ? "cover_" + new_uuid_v4() + ".jpg" : cover_name;
        made.cover = KVO_TRY(commands::store_cover_as(root, name, *jpeg));
        made.source = path;
        break;
    }
    return made;
}

Result<MadeCover> generate_asset_cover(db::Connection& conn, const std::string& root, const std::string& asset_id,
                                       const std::atomic<bool>* cancel, const ChildLimits& limits) {
    Result<void> status;
    const auto paths = stored_paths(conn, root, asset_id, status);
    KVO_TRY_VOID(status);
    MadeCover made = KVO_TRY(make_cover(root, paths, cancel, limits));
    if (made.cover) {
        // If the row cannot be added, the cover file just written is deleted so that no file is
        // left without a row.
        if (auto added = db::add_asset_image(conn, asset_id, *made.cover); !added) {
            remove_cover(root, *made.cover);
            return std::unexpected(added.error());
        }
    }
    return made;
}

// Recovers interrupted runs first, then gathers every asset with neither a cover path nor an
// image. Workers then share the targets, and each cover is journalled around its write.
Result<BatchSummary> generate_missing_covers(db::Connection& conn, const std::string& root, const BatchHooks& hooks,
                                             const ChildLimits& limits) {
    (void)KVO_TRY(recover_interrupted_covers(conn, root));
    struct Target {
        std::string id, name;
        std::vector<std::string> paths;
    };
    std::vector<Target> targets;
    constexpr std::int64_t kPage = 200;
    for (std::int64_t page = 1;; ++page) {
        const db::AssetsPage listed = KVO_TRY(db::list_assets(conn, page, kPage, std::nullopt, std::nullopt));
        for (const auto& row : listed.items) {
            if (!row.cover_rel_path.empty()) continue;
            if (!KVO_TRY(db::list_asset_images(conn, row.id)).empty()) continue;
            Result<void> status;
            auto paths = stored_paths(conn, root, row.id, status);
            KVO_TRY_VOID(status);
            targets.push_back({row.id, row.name, std::move(paths)});
        }
        // Stops after the last page the listing reports, or at an empty page if the count is
        // stale.
        if (page >= listed.total_pages || listed.items.empty()) break;
    }

    jobs::Journal journal = KVO_TRY(jobs::Journal::create(root, kJournalKind));
    BatchSummary summary;
    BatchProgress progress{0, targets.size(), {}};
    // make_cover runs outside this lock, so only decoding runs in parallel; database and journal
    // use is serialised.
    std::mutex mutex;  // the connection, the journal, the summary and the progress
    std::optional<Error> stopped;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    if (hooks.progress) hooks.progress(progress);

    const auto work = [&] {
        while (true) {
            if (cancelled(hooks.cancel) || stop.load()) return;
            // Each index goes to exactly one worker; one past the end means the list is spent.
            const std::size_t i = next.fetch_add(1);
            if (i >= targets.size()) return;
            const Target& target = targets[i];
            const std::string cover_name = "cover_" + new_uuid_v4() + ".jpg";
            const std::string cover_rel = "covers/" + cover_name;
            {
                std::lock_guard lock(mutex);
                // The begin line goes in before the file exists, so a kill between here and "done"
                // leaves a line that recovery uses to delete the file.
                if (auto begun = journal.append("begin\t" + target.id + "\t" + cover_rel); !begun) {
                    stopped = begun.error();
                    stop = true;
                    return;
                }
            }
            auto made = make_cover(root, target.paths, hooks.cancel, limits, cover_name);
            std::lock_guard lock(mutex);
            if (!made) {
                stopped = made.error();
                stop = true;
                return;
            }
            // A run cancelled before any cover is made counts neither as done nor as failed.
            if (made->cancelled && !made->cover) return;
            if (made->cover) {
                if (auto added = db::add_asset_image(conn, target.id, *made->cover); !added) {
                    remove_cover(root, *made->cover);
                    summary.failed.push_back({target.id, target.name, added.error().message});
                } else {
                    ++summary.made;
                    (void)journal.append("done\t" + target.id);
                }
            } else {
                summary.failed.push_back({target.id, target.name, reasons_text(made->reasons)});
            }
            ++progress.done;
            progress.current = target.name;
            if (hooks.progress) hooks.progress(progress);
        }
    };
    {
        std::vector<std::jthread> workers;
        // Starts workers − 1 threads and runs the last share on this thread; a count of 0 is taken
        // as 1. The jthreads join at the closing brace, before the journal is finished.
        for (unsigned w = 1; w < std::max(1u, hooks.workers); ++w) workers.emplace_back(work);
        work();
    }
    journal.finish();
    // An error that stopped the workers outranks the partial summary.
    if (stopped) return std::unexpected(*stopped);
    summary.cancelled = cancelled(hooks.cancel);
    return summary;
}

Result<std::size_t> recover_interrupted_covers(db::Connection& conn, const std::string& root) {
    // Counts only cover files that existed before removal.
    std::size_t removed = 0;
    const auto journals = jobs::InterruptedJournals::find(root, kJournalKind);
    for (const auto& journal : journals.all()) {
        std::map<std::string, std::string> begun;  // asset id -> cover rel path
        for (const auto& line : journal.lines) {
            const auto f = jobs::fields(line);
            // A begin line cancelled by a later done line drops out. A second begin for the same
            // asset replaces the first.
            if (f.size() == 3 && f[0] == "begin") begun[f[1]] = f[2];
            if (f.size() == 2 && f[0] == "done") begun.erase(f[1]);
        }
        for (const auto& [asset_id, cover_rel] : begun) {
            // A cover whose row went in just before the kill is kept.
            const auto images = KVO_TRY(db::list_asset_images(conn, asset_id));
            if (std::any_of(images.begin(), images.end(), [&](const db::AssetImage& i) { return i.rel_path == cover_rel; }))
                continue;
            if (::access(join(root, cover_rel).c_str(), F_OK) == 0) ++removed;
            remove_cover(root, cover_rel);
        }
        // The journal is removed only once all its covers are settled. An early return on a
        // database error leaves it for the next recovery.
        journals.remove(journal);
    }
    return removed;
}

}  // namespace kvo::covers
