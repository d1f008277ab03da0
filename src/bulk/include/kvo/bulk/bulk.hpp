#pragma once
// Changes to many assets at once: tags added or removed, a category set or
// unset, assets deleted. Each asset is changed whole or not at all: edits go
// in short transactions of several assets, and a delete is journaled (the
// asset's files named before its row goes), so the files a killed delete
// left behind are removed at the next start.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/db.hpp"

namespace kvo::bulk {

using db::split_tags;

// `text` with the tags of `add` that it lacks appended and those of `remove`
// taken out, joined with ", "; nullopt when that changes nothing (the text
// is then left exactly as it was).
[[nodiscard]] std::optional<std::string> edit_tags(std::string_view text, std::span<const std::string> add,
                                                   std::span<const std::string> remove);

struct Edit {
    std::vector<std::string> add_tags;
    std::vector<std::string> remove_tags;
    std::optional<std::string> set_category;    // one of the five asset types
    std::optional<std::string> unset_category;
};

struct Progress {
    std::size_t done = 0;
    std::size_t total = 0;
};

struct Hooks {
    std::function<void(const Progress&)> progress;
    const std::atomic<bool>* cancel = nullptr;  // seen between batches (edits) or assets (deletes)
};

struct Failure {
    std::string id;
    std::string reason;
};

struct Summary {
    std::size_t changed = 0;    // edited, or deleted
    std::size_t unchanged = 0;  // already as asked, or no longer there
    std::vector<Failure> failed;
    bool cancelled = false;
    double catalogue_seconds = 0;  // in the catalogue's transactions
};

[[nodiscard]] Result<Summary> edit_assets(db::Connection& conn, std::span<const std::string> ids, const Edit& edit,
                                          const Hooks& hooks = {});

// Deletes each asset as the single delete does: its row, then its files and
// covers. Removes first what an earlier delete of this library left behind.
[[nodiscard]] Result<Summary> delete_assets(db::Connection& conn, const std::string& library_root,
                                            std::span<const std::string> ids, const Hooks& hooks = {});

// Removes the files of every asset whose row an interrupted delete took out;
// an asset whose row is still there keeps its files. Returns how many assets'
// files were removed.
[[nodiscard]] Result<std::size_t> recover_interrupted_deletes(db::Connection& conn,
                                                              const std::string& library_root);

// The ids of every asset the listing shows for `search`, `file_type` and
// `tag`, in its default order.
[[nodiscard]] Result<std::vector<std::string>> matching_ids(
    db::Connection& conn, const std::string& search, const std::optional<std::string>& file_type,
    const std::optional<std::string>& tag = std::nullopt);

}  // namespace kvo::bulk
