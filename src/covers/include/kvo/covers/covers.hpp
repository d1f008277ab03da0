#pragma once
// Covers made from an asset's own files: each file tried in the folder
// import's main-file order (3D model, video, document, audio, image, then
// by name) in a limited child process of its own (kvo/covers/child.hpp),
// the first picture kept as covers/cover_<uuid>.jpg. The batch over a
// library's assets without a picture runs two children at once and records
// each cover in its own short transaction, under a journal in kvo-db/jobs
// naming each cover before it is written, so a killed batch leaves no cover
// file nothing refers to (recover_interrupted_covers) and a new batch simply
// goes on with the assets still without one.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/covers/child.hpp"

namespace kvo::covers {

// A file that gave no picture, and why.
struct Attempt {
    std::string path;
    std::string reason;
};

struct MadeCover {
    std::optional<std::string> cover;   // "covers/cover_<uuid>.jpg"
    std::optional<std::string> source;  // the file it was made from
    std::vector<Attempt> reasons;       // the files tried before, or all when none gave one
    bool cancelled = false;
};

// The order the files are tried in.
[[nodiscard]] std::vector<std::string> in_main_file_order(std::vector<std::string> paths);

// Makes a cover from `paths` (absolute) into the library at `root`, as
// covers/<cover_name> (a fresh name when empty). Stops between files when
// `cancel` is set. Fails only when the library cannot be written.
[[nodiscard]] Result<MadeCover> make_cover(const std::string& root, const std::vector<std::string>& paths,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const ChildLimits& limits = default_limits(),
                                           const std::string& cover_name = {});

// Makes a cover from the stored files of the asset `asset_id` and adds it as
// the asset's image, as a cover the person picked is added.
[[nodiscard]] Result<MadeCover> generate_asset_cover(db::Connection& conn, const std::string& root,
                                                     const std::string& asset_id,
                                                     const std::atomic<bool>* cancel = nullptr,
                                                     const ChildLimits& limits = default_limits());

struct BatchProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::string current;  // the asset just finished
};

struct BatchFailure {
    std::string id;
    std::string name;
    std::string reason;
};

struct BatchSummary {
    std::size_t made = 0;
    std::vector<BatchFailure> failed;
    bool cancelled = false;
};

struct BatchHooks {
    std::function<void(const BatchProgress&)> progress;  // at the start and after each asset
    const std::atomic<bool>* cancel = nullptr;
    unsigned workers = 2;
};

// Gives every asset of the library that has no image a cover made from its
// files. Undoes first what a killed batch left.
[[nodiscard]] Result<BatchSummary> generate_missing_covers(db::Connection& conn, const std::string& root,
                                                           const BatchHooks& hooks = {},
                                                           const ChildLimits& limits = default_limits());

// Removes the cover files a killed batch wrote and never recorded, then its
// journals. Returns the number of files removed.
[[nodiscard]] Result<std::size_t> recover_interrupted_covers(db::Connection& conn, const std::string& root);

}  // namespace kvo::covers
