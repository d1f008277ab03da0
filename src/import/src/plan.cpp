// How a walked folder is cut into assets: names, tags, the main file, the
// category and the cover, all decided from names and sizes alone.

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "kvo/base/text.hpp"
#include "kvo/import/plan.hpp"

namespace kvo::import {

namespace {

// Every row has 12 slots, and shorter lists are padded with empty views. Those never match,
// because row_of returns before searching when the extension is empty.
struct KindRow {
    FileKind kind;
    std::string_view category;
    std::array<std::string_view, 12> extensions;
};

// The new-asset dialog's default categories, by extension.
constexpr std::array<KindRow, 5> kKinds{{
    {FileKind::model3d, "3d", {"fbx", "obj", "glb", "gltf", "blend", "stl", "ply", "dae", "3ds"}},
    {FileKind::video, "video", {"mp4", "mov", "avi", "webm", "mkv", "m4v"}},
    {FileKind::document, "document", {"pdf", "doc", "docx"}},
    {FileKind::audio, "audio", {"wav", "mp3", "ogg", "flac", "m4a"}},
    {FileKind::image, "image", {"png", "jpg", "jpeg", "webp", "tga", "gif", "tif", "tiff", "bmp", "avif", "heic", "heif"}},
}};

// The pictures the cover import decodes.
constexpr std::array<std::string_view, 12> kCoverExtensions{"png", "jpg",  "jpeg", "webp", "gif",  "tif",
                                                            "tiff", "bmp", "tga", "avif", "heic", "heif"};

// Words that mark a picture made to show the asset.
constexpr std::array<std::string_view, 4> kCoverWords{"preview", "thumb", "cover", "render"};

// "a/b/c.png" gives "c.png"; a path with no slash is returned whole.
std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only A to Z are changed; every other byte, UTF-8 included, is left as it is.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The extension in lower case; none for "name", ".hidden" and "name.".
std::string extension_of(std::string_view file_name) {
    // base_name comes first, so a dot in a folder name is ignored: "dir.v2/readme" has no
    // extension, and "a/b.TAR.GZ" gives "gz".
    const std::string_view name = base_name(file_name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

// Returns the first row in kKinds order that lists the extension.
const KindRow* row_of(std::string_view file_name) {
    const std::string ext = extension_of(file_name);
    if (ext.empty()) return nullptr;
    for (const auto& row : kKinds)
        if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) return &row;
    return nullptr;
}

// "scene.v2.blend" gives "scene.v2". ".hidden" and names with no dot are kept whole.
std::string stem_of(std::string_view file_name) {
    const std::string_view name = base_name(file_name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// One component of a destination, named as the file copy names it: text
// that is not UTF-8 becomes "file", and "\" (a separator to the library's
// path rules) becomes "_".
std::string copy_name(std::string_view name) {
    std::string out = is_valid_utf8(name) ? std::string(name) : std::string("file");
    std::replace(out.begin(), out.end(), '\\', '_');
    return out;
}

// Unlike copy_name, this repairs invalid text with to_valid_utf8 instead of replacing the whole
// name.
std::string folder_component(std::string_view name) {
    std::string out = to_valid_utf8(name);
    std::replace(out.begin(), out.end(), '\\', '_');
    return out;
}

// {"Assets", "props", "chairs"} gives "Assets, props, chairs".
std::string join_tags(const std::vector<std::string>& parts) {
    std::string tags;
    for (const auto& part : parts) {
        if (!tags.empty()) tags += ", ";
        tags += to_valid_utf8(part);
    }
    return tags;
}

// "a/b/c" gives {"a", "b", "c"}; an empty path gives none; "a//b" keeps an empty middle component.
std::vector<std::string> components(std::string_view dir) {
    std::vector<std::string> out;
    while (!dir.empty()) {
        const auto slash = dir.find('/');
        out.emplace_back(dir.substr(0, slash));
        if (slash == std::string_view::npos) break;
        dir.remove_prefix(slash + 1);
    }
    return out;
}

// "a/b/c.png" gives "a/b"; a top-level "c.png" gives an empty parent, the key of the walk's root.
std::string_view parent_of(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}

// Puts the main file first (a 3D model before video, document, audio and
// image, then by name), the rest by name, and picks the cover.
void finish(const Walk& walk, PlannedAsset& asset) {
    auto& files = asset.files;
    // Kinds come from the names on disk: a name the copy has to change (to
    // "file") still tells what the file is.
    const auto source = [&](const PlannedFile& f) -> std::string_view { return walk.files[f.walk_index].rel; };
    // The main file is ranked by its FileKind value, then by dest. With a.fbx and c.obj both 3D
    // models, a.fbx wins on its name.
    std::sort(files.begin(), files.end(), [](const PlannedFile& a, const PlannedFile& b) { return a.dest < b.dest; });
    const auto main = std::min_element(files.begin(), files.end(), [&](const PlannedFile& a, const PlannedFile& b) {
        const auto ka = static_cast<int>(kind_of(source(a)));
        const auto kb = static_cast<int>(kind_of(source(b)));
        return ka != kb ? ka < kb : a.dest < b.dest;
    });
    // Moves only the main file to the front, so the rest keep their name order: [a.png, b.fbx,
    // c.wav] with b.fbx as main becomes [b.fbx, a.png, c.wav].
    std::rotate(files.begin(), main, main + 1);
    // The category is set only when the main file's extension appears in kKinds.
    if (const auto category = default_category(source(files.front()))) asset.category = std::string(*category);

    // `named` is the largest picture whose name carries a cover word, and `largest` is the largest
    // picture of all. The strict > keeps the earlier file, in this sorted order, when sizes tie.
    std::optional<std::size_t> named, largest;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!usable_as_cover(source(files[i]))) continue;
        const auto bigger = [&](const std::optional<std::size_t>& best) {
            return !best || walk.files[files[i].walk_index].size > walk.files[files[*best].walk_index].size;
        };
        // Substring match on the lower-cased base name, so "Thumbnail.PNG" and "renders_01.jpg"
        // both count as marked.
        const std::string lower = ascii_lower(base_name(source(files[i])));
        const bool marked = std::any_of(kCoverWords.begin(), kCoverWords.end(),
                                        [&](std::string_view word) { return lower.find(word) != std::string::npos; });
        if (marked && bigger(named)) named = i;
        if (bigger(largest)) largest = i;
    }
    const FileKind main_kind = kind_of(source(files.front()));
    if (named) {
        asset.cover = named;
        asset.cover_source = CoverSource::named;
    } else if (main_kind == FileKind::model3d || main_kind == FileKind::video || main_kind == FileKind::document) {
        asset.cover = 0;
        asset.cover_source = CoverSource::main_file;
        asset.fallback_cover = largest;
    } else if (largest) {
        asset.cover = largest;
        asset.cover_source = CoverSource::largest;
    }
}

// The asset is named after the file's stem, and its one file keeps the file's base name as its
// destination.
PlannedAsset single_file_asset(const Walk& walk, std::size_t index, const std::vector<std::string>& tag_parts) {
    PlannedAsset asset;
    const std::string_view rel = walk.files[index].rel;
    asset.name = to_valid_utf8(stem_of(rel));
    asset.tags = join_tags(tag_parts);
    asset.files.push_back({index, copy_name(base_name(rel))});
    finish(walk, asset);
    return asset;
}

// The folders that hold files, directly or below, as a tree.
struct Folder {
    std::vector<std::size_t> files;     // directly inside, in name order
    std::vector<std::string> children;  // rel paths, in name order
    // A folder left true is merged, with everything below it, into the nearest asset folder above
    // it, if there is one.
    bool images_only = true;            // every file below is an image
};

// Builds a folder tree from the walk's name-ordered paths, then visits it depth-first. A folder
// with files of its own becomes an asset, and each image-only subfolder below it adds its files to
// that asset as texture subfolders.
class FolderCut {
  public:
    explicit FolderCut(const Walk& walk) : walk_(walk) {
        // Makes sure the root exists even for an empty walk, so run()'s at("") finds it.
        folders_[""];
        for (std::size_t i = 0; i < walk.files.size(); ++i) {
            std::string dir(parent_of(walk.files[i].rel));
            folders_[dir].files.push_back(i);
            if (kind_of(walk.files[i].rel) != FileKind::image) mark_mixed(dir);
            while (!dir.empty()) {
                std::string up(parent_of(dir));
                // Files arrive in name order, one component at a time, so a
                // folder already linked to its parent is that parent's last child.
                auto& siblings = folders_[up].children;
                // For "a/b/x.png" after "a/b/w.png", "a/b" is already the last child of "a", so
                // linking stops there rather than walking up again.
                if (!siblings.empty() && siblings.back() == dir) break;
                siblings.push_back(dir);
                dir = std::move(up);
            }
        }
    }

    // Each file at the walk's top level becomes its own asset, tagged only with the walked
    // folder's name.
    std::vector<PlannedAsset> run() {
        const Folder& root = folders_.at("");
        for (const std::size_t index : root.files)
            assets_.push_back(single_file_asset(walk_, index, {walk_.folder_name}));
        for (const auto& child : root.children) visit(child, std::nullopt);
        // Moves the list out, so a second run() would not find the earlier assets.
        return std::move(assets_);
    }

  private:
    // Marks the folder and every ancestor up to the root, since a non-image anywhere below a
    // folder makes it mixed.
    void mark_mixed(std::string dir) {
        for (;;) {
            folders_[dir].images_only = false;
            if (dir.empty()) return;
            dir = std::string(parent_of(dir));
        }
    }

    // `owner`: the asset (index) and its folder that this folder's files join.
    void visit(const std::string& dir, std::optional<std::pair<std::size_t, std::string>> owner) {
        const Folder& folder = folders_.at(dir);
        if (owner) {
            // `prefix` is the path below the owner's folder: with owner "props/chair" and dir
            // "props/chair/tex/hi", a file "a.png" lands at "tex/hi/a.png".
            const std::string prefix = dir.substr(owner->second.size() + 1);
            for (const std::size_t index : folder.files)
                assets_[owner->first].files.push_back({index, texture_dest(prefix, walk_.files[index].rel)});
            for (const auto& child : folder.children) visit(child, owner);
            return;
        }
        std::optional<std::pair<std::size_t, std::string>> own;
        // Only a folder with files directly in it makes an asset. A folder holding just subfolders
        // makes none, and its children are visited with no owner.
        if (!folder.files.empty()) {
            PlannedAsset asset;
            const auto parts = components(dir);
            asset.name = to_valid_utf8(parts.back());
            std::vector<std::string> tag_parts{walk_.folder_name};
            tag_parts.insert(tag_parts.end(), parts.begin(), parts.end());
            asset.tags = join_tags(tag_parts);
            for (const std::size_t index : folder.files)
                asset.files.push_back({index, copy_name(base_name(walk_.files[index].rel))});
            own = {{assets_.size(), dir}};
            assets_.push_back(std::move(asset));
        }
        for (const auto& child : folder.children)
            visit(child, own && folders_.at(child).images_only ? own : std::nullopt);
        // finish runs after the children, so files merged from subfolders are sorted with the rest
        // and count toward the main file and the cover.
        if (own) finish(walk_, assets_[own->first]);
    }

    // Each folder component is repaired to valid UTF-8 and has "\" replaced, the same as file
    // names get through copy_name.
    static std::string texture_dest(const std::string& prefix, std::string_view rel) {
        std::string dest;
        for (const auto& part : components(prefix)) dest += folder_component(part) + "/";
        return dest + copy_name(base_name(rel));
    }

    const Walk& walk_;
    std::map<std::string, Folder> folders_;
    std::vector<PlannedAsset> assets_;
};

}  // namespace

// A name with no extension, or one not listed in kKinds, is FileKind::other.
FileKind kind_of(std::string_view file_name) {
    const KindRow* row = row_of(file_name);
    return row ? row->kind : FileKind::other;
}

std::optional<std::string_view> default_category(std::string_view file_name) {
    const KindRow* row = row_of(file_name);
    if (!row) return std::nullopt;
    return row->category;
}

// A name with no extension never matches, since the list holds no empty entry.
bool usable_as_cover(std::string_view file_name) {
    const std::string ext = extension_of(file_name);
    return std::find(kCoverExtensions.begin(), kCoverExtensions.end(), ext) != kCoverExtensions.end();
}

std::optional<Cut> cut_from_name(std::string_view name) {
    if (name == "per_folder") return Cut::per_folder;
    if (name == "per_file") return Cut::per_file;
    return std::nullopt;
}

// Any value other than per_folder is named "per_file".
std::string_view cut_name(Cut cut) { return cut == Cut::per_folder ? "per_folder" : "per_file"; }

std::vector<PlannedAsset> cut_walk(const Walk& walk, Cut cut) {
    if (cut == Cut::per_folder) return FolderCut(walk).run();
    std::vector<PlannedAsset> assets;
    assets.reserve(walk.files.size());
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
        // Tags are the walked folder's name followed by each folder on the file's path:
        // "props/wood/c.png" under "Assets" gives "Assets, props, wood".
        std::vector<std::string> tag_parts{walk.folder_name};
        const auto parts = components(parent_of(walk.files[i].rel));
        tag_parts.insert(tag_parts.end(), parts.begin(), parts.end());
        assets.push_back(single_file_asset(walk, i, tag_parts));
    }
    return assets;
}

Json preview_json(const Walk& walk, Cut cut, const std::vector<PlannedAsset>& assets, std::size_t max_rows) {
    // The totals count every asset, while only the first max_rows assets get a row.
    std::uint64_t files = 0, bytes = 0;
    for (const auto& asset : assets)
        for (const auto& file : asset.files) {
            ++files;
            bytes += walk.files[file.walk_index].size;
        }
    Json rows = Json::array();
    for (std::size_t i = 0; i < assets.size() && i < max_rows; ++i) {
        const auto& asset = assets[i];
        Json row = Json::object();
        row["name"] = asset.name;
        row["tags"] = asset.tags;
        row["files"] = asset.files.size();
        // Every planned asset holds at least one file, so front() is the main file that finish put
        // first.
        row["main"] = to_valid_utf8(asset.files.front().dest);
        row["category"] = asset.category ? Json(*asset.category) : Json(nullptr);
        row["cover"] = asset.cover ? Json(to_valid_utf8(asset.files[*asset.cover].dest)) : Json(nullptr);
        row["cover_source"] = asset.cover_source == CoverSource::named     ? Json("name")
                              : asset.cover_source == CoverSource::largest ? Json("largest")
                              : asset.cover_source == CoverSource::main_file ? Json("main_file")
                                                                           : Json(nullptr);
        rows.push_back(std::move(row));
    }
    Json problems = Json::array();
    for (const auto& problem : walk.problems)
        problems.push_back({{"path", to_valid_utf8(problem.rel)}, {"reason", problem.reason}});
    Json out = Json::object();
    out["folder"] = to_valid_utf8(walk.folder);
    out["cut"] = cut_name(cut);
    out["totals"] = {{"assets", assets.size()}, {"files", files}, {"bytes", bytes}};
    out["assets"] = std::move(rows);
    out["problems"] = std::move(problems);
    out["skipped_library"] = walk.skipped_library ? Json(to_valid_utf8(*walk.skipped_library)) : Json(nullptr);
    return out;
}

}  // namespace kvo::import
