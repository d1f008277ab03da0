// The job table: the folder import, the bulk edits and the covers made from
// assets' own files.

#include "kvo/dispatch/jobs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <optional>

#include "args.hpp"
#include "embedded_server.hpp"
#include "kvo/base/text.hpp"
#include "kvo/bulk/bulk.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/commands/commands.hpp"
#include "kvo/covers/covers.hpp"
#include "kvo/dispatch/dispatcher.hpp"
#include "kvo/import/duplicates.hpp"
#include "kvo/import/plan.hpp"
#include "kvo/import/run.hpp"

namespace kvo::dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// The preview lists this many assets; the totals count them all.
constexpr std::size_t kPreviewRows = 200;

// The arguments shared by the folder preview and the import; cut stays per_folder when the "cut"
// argument is absent.
struct FolderArgs {
    std::string root;
    std::string folder;
    import::Cut cut = import::Cut::per_folder;
};

// rootDir and folder are required strings. A present "cut" that cut_from_name rejects, such as
// "per_folders", fails instead of falling back to the default. `job` only names the command in
// that error message.
Result<FolderArgs> folder_args(const ArgReader& a, std::string_view job) {
    FolderArgs out;
    out.root = KVO_TRY(a.string("rootDir"));
    out.folder = KVO_TRY(a.string("folder"));
    const auto cut = KVO_TRY(a.optional_string("cut"));
    if (cut) {
        const auto parsed = import::cut_from_name(*cut);
        if (!parsed)
            return fail("invalid args `cut` for command `" + std::string(job) +
                        "`: expected \"per_folder\" or \"per_file\"");
        out.cut = *parsed;
    }
    return out;
}

// Rate and time left, measured from the start of each phase.
class ProgressClock {
  public:
    // sink_ is held by reference, so the ProgressSink must outlive the clock. start_ is set when
    // the clock is built, so each phase's rate counts from the creation of its own clock.
    ProgressClock(const ProgressSink& sink, std::string phase) : sink_(sink), phase_(std::move(phase)) {}

    void report(std::size_t done, std::size_t total, std::uint64_t bytes_done, std::uint64_t bytes_total,
                const std::string& current) const {
        // An empty sink means nobody listens, so no time is read and no event is built.
        if (!sink_) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // Bytes per second since the phase began; 0 before any time has passed, which keeps the
        // division below safe.
        const double rate = seconds > 0 ? static_cast<double>(bytes_done) / seconds : 0.0;
        Json event = Json::object();
        event["phase"] = phase_;
        event["done"] = done;
        event["total"] = total;
        event["bytes_done"] = bytes_done;
        event["bytes_total"] = bytes_total;
        event["rate"] = static_cast<std::uint64_t>(rate);
        // Seconds left, equal to remaining bytes divided by rate. For example, 300 of 1000 bytes
        // after 3 s gives a rate of 100 and an eta of 7. It is null while nothing is done, and
        // always null for callers that report 0 bytes.
        event["eta"] = rate > 0 && bytes_done > 0 ? Json(static_cast<double>(bytes_total - bytes_done) / rate)
                                                  : Json(nullptr);
        event["current"] = current;
        sink_(event);
    }

  private:
    const ProgressSink& sink_;
    std::string phase_;
    Clock::time_point start_ = Clock::now();
};

// Walks and cuts the folder without touching the catalogue or copying anything; the JSON lists at
// most kPreviewRows assets.
Result<Json> preview_folder_import(const ArgReader& a, const JobControl&) {
    const FolderArgs args = KVO_TRY(folder_args(a, "preview_folder_import"));
    const auto walk = KVO_TRY(import::walk_folder(args.folder, args.root));
    const auto assets = import::cut_walk(walk, args.cut);
    return import::preview_json(walk, args.cut, assets, kPreviewRows);
}

// The regular files under `folder`, in name order, as absolute paths (the
// new-asset dialog adds a dropped folder's files); null when `folder` is no
// folder, so a dropped file is added as it is.
Result<Json> list_folder_files(const ArgReader& a, const JobControl&) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    const std::string folder = KVO_TRY(a.string("folder"));
    struct stat st {};
    // The NUL test comes first because c_str would end the path at the first NUL byte and stat
    // would look at a different path. A failed stat or a non-folder gives null, not an error.
    if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Json(nullptr);
    const auto walk = KVO_TRY(import::walk_folder(folder, root));
    Json files = Json::array();
    // For the folder "/" the base is empty, so a file "a.txt" becomes "/a.txt" rather than
    // "//a.txt".
    const std::string base = walk.folder == "/" ? std::string() : walk.folder;
    for (const auto& file : walk.files) files.push_back(to_valid_utf8(base + "/" + file.rel));
    return files;
}

// Issue file names go through to_valid_utf8 because walked names need not be UTF-8. "stopped" is
// null unless the import stopped with a reason.
Json summary_json(const import::ImportSummary& s) {
    Json issues = Json::array();
    for (const auto& i : s.issues)
        issues.push_back({{"asset", i.asset}, {"file", to_valid_utf8(i.file)}, {"reason", i.reason}});
    Json out = Json::object();
    out["imported"] = s.imported;
    out["skipped"] = s.skipped;
    out["failed"] = s.failed;
    out["duplicate_files"] = s.duplicate_files;
    out["cancelled"] = s.cancelled;
    out["stopped"] = s.stopped ? Json(*s.stopped) : Json(nullptr);
    out["issues"] = std::move(issues);
    out["catalogue_seconds"] = s.catalogue_seconds;
    out["cover_seconds"] = s.cover_seconds;
    return out;
}

// skipDuplicates defaults to true and dryRun to false. The walk and the cut come first, then the
// library folders are ensured before the database is opened. The real run copies while hashing; a
// dry run only hashes and reports the duplicates next to the preview.
Result<Json> import_folder(const ArgReader& a, const JobControl& control) {
    const FolderArgs args = KVO_TRY(folder_args(a, "import_folder"));
    const bool skip = KVO_TRY(a.optional_boolean("skipDuplicates")).value_or(true);
    const bool dry_run = KVO_TRY(a.optional_boolean("dryRun")).value_or(false);
    const auto walk = KVO_TRY(import::walk_folder(args.folder, args.root));
    const auto assets = import::cut_walk(walk, args.cut);
    KVO_TRY_VOID(commands::ensure_library_dirs(args.root));
    db::Connection conn = KVO_TRY(embedded_server::open_library_database(args.root));

    if (!dry_run) {
        // The hashing that finds duplicates runs beside the copies.
        const ProgressClock importing(control.progress, "importing");
        import::ImportOptions options;
        options.skip_duplicates = skip;
        // An asset whose main file is a model, a video or a document gets its
        // cover from that file, made in the limited child like every cover.
        options.make_cover = [&](const std::string& source, const std::string& cover_name) -> Result<void> {
            const auto made = KVO_TRY(
                covers::make_cover(args.root, {source}, control.cancel, covers::default_limits(), cover_name));
            if (made.cover) return {};
            return fail(made.cancelled ? "cancelled"
                        : made.reasons.empty() ? "no picture could be made"
                                               : made.reasons.front().reason);
        };
        // The progress callback and control.cancel form the import hooks; options is moved in, so
        // it is not used afterwards.
        const auto summary = KVO_TRY(import::hash_and_import(
            conn, args.root, walk, assets, std::move(options),
            {[&](const import::ImportProgress& p) {
                 importing.report(p.done, p.total, p.bytes_done, p.bytes_total, p.current);
             },
             control.cancel}));
        return summary_json(summary);
    }

    // Dry run: hashing alone, reported under the "hashing" phase.
    const ProgressClock hashing(control.progress, "hashing");
    std::size_t hashed = 0;
    const auto scan = KVO_TRY(import::find_duplicates(
        conn, args.root, walk,
        {[&](const import::HashProgress& p) {
             // Each callback is taken as the next walked file: the n-th call reports n of
             // walk.files.size() and names walk.files[n - 1]. This indexing needs exactly one
             // progress call per walked file, in walk order.
             ++hashed;
             hashing.report(hashed, walk.files.size(), p.bytes_done, p.bytes_total,
                            to_valid_utf8(walk.files[hashed - 1].rel));
         },
         control.cancel}));
    Json preview = import::preview_json(walk, args.cut, assets, kPreviewRows);
    Json duplicates = Json::array();
    // scan.duplicates is indexed by walk position. "library" means the bytes are already stored;
    // "import" means an earlier file of this same import holds them.
    for (std::size_t i = 0; i < walk.files.size(); ++i)
        if (const auto& d = scan.duplicates[i])
            duplicates.push_back({{"path", to_valid_utf8(walk.files[i].rel)},
                                  {"of", d->of == import::Duplicate::Of::library ? "library" : "import"},
                                  {"where", to_valid_utf8(d->where)}});
    preview["duplicates"] = std::move(duplicates);
    // The key is added only on cancel, so a partial duplicate list can be told apart from a
    // complete one.
    if (scan.cancelled) preview["cancelled"] = true;
    return preview;
}

// The assets a bulk job acts on: `ids`, or every asset the listing shows
// for `search`, `fileType` and `tag` (resolved when the job starts; `sort`
// is accepted and changes nothing, as the set is the same in every order).
Result<std::vector<std::string>> target_ids(const ArgReader& a, db::Connection& conn) {
    // A present ids list wins outright, and search, fileType and tag are then never read. Without
    // ids, search is required. sort is still checked against kSortOrders, so a bad value fails,
    // but the result is discarded.
    if (auto ids = KVO_TRY(a.optional_strings("ids"))) return std::move(*ids);
    const std::string search = KVO_TRY(a.string("search"));
    const auto file_type = KVO_TRY(a.optional_string("fileType"));
    const auto tag = KVO_TRY(a.optional_string("tag"));
    (void)KVO_TRY(a.optional_choice("sort", kSortOrders));
    return bulk::matching_ids(conn, search, file_type, tag);
}

// A category is known when db::file_type_extensions gives a value for it. An absent key returns an
// empty optional with no error.
Result<std::optional<std::string>> category_arg(const ArgReader& a, std::string_view key, std::string_view job) {
    auto category = KVO_TRY(a.optional_string(key));
    if (category && !db::file_type_extensions(*category))
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(job) +
                    "`: expected one of \"3d\", \"image\", \"video\", \"audio\", \"document\"");
    return category;
}

Json bulk_summary_json(const bulk::Summary& s) {
    Json failed = Json::array();
    for (const auto& f : s.failed) failed.push_back({{"id", f.id}, {"reason", f.reason}});
    Json out = Json::object();
    out["changed"] = s.changed;
    out["unchanged"] = s.unchanged;
    out["failed"] = std::move(failed);
    out["cancelled"] = s.cancelled;
    return out;
}

// The clock is captured by reference, so the returned Hooks must not outlive the ProgressClock
// they report to. Byte counts are passed as 0, so each event has rate 0 and eta null.
bulk::Hooks bulk_hooks(const ProgressClock& clock, const JobControl& control) {
    return {[&clock](const bulk::Progress& p) { clock.report(p.done, p.total, 0, 0, std::string()); },
            control.cancel};
}

// Tag lists default to empty. Both categories are checked before the database opens, so a bad one
// fails without touching the catalogue. The target ids are resolved after it opens.
Result<Json> bulk_edit_assets(const ArgReader& a, const JobControl& control) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    bulk::Edit edit;
    edit.add_tags = KVO_TRY(a.optional_strings("addTags")).value_or(std::vector<std::string>{});
    edit.remove_tags = KVO_TRY(a.optional_strings("removeTags")).value_or(std::vector<std::string>{});
    edit.set_category = KVO_TRY(category_arg(a, "setCategory", "bulk_edit_assets"));
    edit.unset_category = KVO_TRY(category_arg(a, "unsetCategory", "bulk_edit_assets"));
    db::Connection conn = KVO_TRY(embedded_server::open_library_database(root));
    const auto ids = KVO_TRY(target_ids(a, conn));
    const ProgressClock editing(control.progress, "editing");
    return bulk_summary_json(KVO_TRY(bulk::edit_assets(conn, ids, edit, bulk_hooks(editing, control))));
}

Result<Json> bulk_delete_assets(const ArgReader& a, const JobControl& control) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    db::Connection conn = KVO_TRY(embedded_server::open_library_database(root));
    const auto ids = KVO_TRY(target_ids(a, conn));
    const ProgressClock deleting(control.progress, "deleting");
    // The ids are resolved before the clock is built, so the "deleting" rate does not include the
    // search.
    return bulk_summary_json(KVO_TRY(bulk::delete_assets(conn, root, ids, bulk_hooks(deleting, control))));
}

Json reasons_json(const std::vector<covers::Attempt>& reasons) {
    Json out = Json::array();
    for (const auto& r : reasons) out.push_back({{"path", to_valid_utf8(r.path)}, {"reason", to_valid_utf8(r.reason)}});
    return out;
}

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(to_valid_utf8(*text)) : Json(nullptr);
}

// The new-asset dialog's automatic cover: made from the files being added
// (absolute paths), before the asset exists.
Result<Json> make_cover(const ArgReader& a, const JobControl& control) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    const auto paths = KVO_TRY(a.optional_strings("paths"));
    // A missing "paths" key fails with the usual missing-key message; an empty list is accepted
    // and passed on.
    if (!paths) return fail("invalid args `paths` for command `make_cover`: missing required key");
    KVO_TRY_VOID(commands::ensure_library_dirs(root));
    // Unlike the import's cover hook, this call passes no limits and no cover name, leaving them
    // to make_cover.
    const auto made = KVO_TRY(covers::make_cover(root, *paths, control.cancel));
    Json out = Json::object();
    out["cover"] = optional_text(made.cover);
    out["source"] = optional_text(made.source);
    out["reasons"] = reasons_json(made.reasons);
    return out;
}

// The editor's "Generar portada": a cover from the asset's stored files,
// added as its image.
Result<Json> generate_asset_cover(const ArgReader& a, const JobControl& control) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    const std::string asset_id = KVO_TRY(a.string("assetId"));
    db::Connection conn = KVO_TRY(embedded_server::open_library_database(root));
    // Success with no cover still returns a result; the reasons list says why each attempt failed.
    const auto made = KVO_TRY(covers::generate_asset_cover(conn, root, asset_id, control.cancel));
    Json out = Json::object();
    out["cover"] = optional_text(made.cover);
    out["reasons"] = reasons_json(made.reasons);
    return out;
}

// "Generar portadas que faltan": every asset without an image.
Result<Json> generate_missing_covers(const ArgReader& a, const JobControl& control) {
    const std::string root = KVO_TRY(a.string("rootDir"));
    db::Connection conn = KVO_TRY(embedded_server::open_library_database(root));
    const ProgressClock making(control.progress, "covers");
    // The batch progress reports assets done, not bytes, so the rate stays 0 and the current field
    // names the asset being worked on.
    const auto summary = KVO_TRY(covers::generate_missing_covers(
        conn, root,
        {[&](const covers::BatchProgress& p) { making.report(p.done, p.total, 0, 0, p.current); }, control.cancel}));
    Json failed = Json::array();
    for (const auto& f : summary.failed) failed.push_back({{"id", f.id}, {"name", f.name}, {"reason", f.reason}});
    Json out = Json::object();
    out["made"] = summary.made;
    out["failed"] = std::move(failed);
    out["cancelled"] = summary.cancelled;
    return out;
}

// run is a plain function pointer, which lets kJobs be constexpr.
struct Job {
    std::string_view name;
    Result<Json> (*run)(const ArgReader&, const JobControl&);
};

constexpr Job kJobs[] = {
    {"preview_folder_import", preview_folder_import},
    {"list_folder_files", list_folder_files},
    {"import_folder", import_folder},
    {"bulk_edit_assets", bulk_edit_assets},
    {"bulk_delete_assets", bulk_delete_assets},
    {"make_cover", make_cover},
    {"generate_asset_cover", generate_asset_cover},
    {"generate_missing_covers", generate_missing_covers},
};

// A linear scan of the table; the first entry with the name wins, and nullptr means the name is
// not a job.
const Job* find_job(std::string_view name) {
    for (const auto& job : kJobs)
        if (job.name == name) return &job;
    return nullptr;
}

}  // namespace

bool is_job(std::string_view name) { return find_job(name) != nullptr; }

// Nothing escapes this noexcept function. A std::exception becomes a failure that names the job.
// If building that message throws, for example on allocation, and for any exception not derived
// from std::exception, control falls through to the plain "internal error".
Result<Json> run_job(std::string_view name, const Json& args, const JobControl& control) noexcept {
    try {
        const Job* job = find_job(name);
        if (!job) return fail(unknown_command_message(name));
        // ArgReader is given the table's name, so argument errors name the command as registered.
        return job->run(ArgReader(job->name, args), control);
    } catch (const std::exception& e) {
        try {
            return fail("job `" + std::string(name) + "` failed unexpectedly: " + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return fail("internal error");
}

}  // namespace kvo::dispatch
