#pragma once
// Folder import, first half: what is in a folder on disk and how it will be
// cut into assets, before anything is copied. No catalogue, no copying: the
// walk reads the tree once, the cut is a pure function of the walk, so the
// person can switch between the two cuts and see the list change at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::import {

// What a file is, by its extension; the order is the main-file order.
enum class FileKind { model3d, video, document, audio, image, other };

[[nodiscard]] FileKind kind_of(std::string_view file_name);
// The category the new-asset dialog gives a file by its extension, or none.
[[nodiscard]] std::optional<std::string_view> default_category(std::string_view file_name);
// Whether the cover import reads this kind of picture.
[[nodiscard]] bool usable_as_cover(std::string_view file_name);

struct WalkFile {
    std::string rel;  // under the chosen folder, '/'-separated, the bytes as on disk
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// An entry left out, and why; the rest of the walk goes on.
struct Problem {
    std::string rel;
    std::string reason;
};

struct Walk {
    std::string folder;       // the chosen folder, absolute, links resolved
    std::string folder_name;  // its last component
    std::vector<WalkFile> files;  // in name order, component by component
    std::vector<Problem> problems;
    // The library folder, when it lies inside the chosen folder: skipped whole.
    std::optional<std::string> skipped_library;
};

// Walks `folder`, never following a link that leaves it, never entering the
// library at `library_root`. Refuses the library folder itself and any
// folder inside it. Unreadable entries, special files, link loops and names
// that are not UTF-8 are listed as problems (the last are still imported).
[[nodiscard]] Result<Walk> walk_folder(const std::string& folder, const std::string& library_root);

enum class Cut {
    // Each folder that directly holds files is one asset, with the files of
    // its image-only sub-folders (textures) kept in their sub-folder; files
    // directly in the chosen folder are one asset each.
    per_folder,
    per_file,
};

[[nodiscard]] std::optional<Cut> cut_from_name(std::string_view name);
[[nodiscard]] std::string_view cut_name(Cut cut);

struct PlannedFile {
    std::size_t walk_index = 0;  // into Walk::files
    std::string dest;            // inside the asset's folder: "chair.fbx", "Textures/wood.png"
};

// Where an asset's cover comes from: a picture named as one, the largest
// picture, or (an asset with no picture named as a cover whose main file is
// a model, a video or a document) a picture made from the main file, with
// the largest picture, if any, when none can be made.
enum class CoverSource { none, named, largest, main_file };

struct PlannedAsset {
    std::string name;
    std::string tags;                 // the folder names down to the asset, ", "-joined
    std::vector<PlannedFile> files;   // the main file first, then by destination
    std::optional<std::string> category;
    std::optional<std::size_t> cover;  // index into `files`
    CoverSource cover_source = CoverSource::none;
    std::optional<std::size_t> fallback_cover;  // with main_file: the largest picture
};

[[nodiscard]] std::vector<PlannedAsset> cut_walk(const Walk& walk, Cut cut);

// The preview the person sees before anything is copied: totals, the first
// `max_rows` assets and every problem.
[[nodiscard]] Json preview_json(const Walk& walk, Cut cut, const std::vector<PlannedAsset>& assets,
                                std::size_t max_rows);

}  // namespace kvo::import
