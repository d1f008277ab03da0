// The cut of a walked folder into assets, from walks written by hand: which
// files make one asset, under which names and tags, which file leads, which
// picture becomes the cover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvo/import/plan.hpp"

namespace kvo::import {
namespace {

// One hand-written walk entry: a path relative to the walked folder, and a size that matters only
// where the cover goes to the largest picture.
struct Entry {
    std::string rel;
    std::uint64_t size = 1;
};

Walk walk_of(const std::vector<Entry>& entries, std::string folder_name = "Kits") {
    Walk walk;
    // The folder name becomes the first tag of every asset, which is why each expected line
    // carries "Kits" first.
    walk.folder = "/home/me/" + folder_name;
    walk.folder_name = folder_name;
    // Entries go in as given, so each table lists them in the name order a walk would produce; the
    // third field is left at 0.
    for (const auto& e : entries) walk.files.push_back({e.rel, e.size, 0});
    return walk;
}

// One asset as text: "name | tags | dest, dest... | category | picture", the
// picture its cover is taken from (for a cover made from the main file, the
// one taken when none can be made).
std::string describe(const PlannedAsset& a) {
    std::string files;
    // Joins the destinations with ", " and adds no separator before the first one.
    for (const auto& f : a.files) files += (files.empty() ? "" : ", ") + f.dest;
    // When the cover is made from the main file, the fallback picture is shown instead; for
    // example, big.png, m.fbx and s.png show big.png, not m.fbx.
    const auto picture = a.cover_source == CoverSource::main_file ? a.fallback_cover : a.cover;
    return a.name + " | " + a.tags + " | " + files + " | " + a.category.value_or("-") + " | " +
           (picture ? a.files[*picture].dest : std::string("-"));
}

// Describes each asset in the order cut_walk returns it, so the expected vectors also check that
// order.
std::vector<std::string> describe_all(const Walk& walk, Cut cut) {
    std::vector<std::string> out;
    for (const auto& a : cut_walk(walk, cut)) out.push_back(describe(a));
    return out;
}

struct CutCase {
    const char* what;
    // Bytewise name order: "Chair/Textures/wood.png" sorts before "Chair/chair.fbx" because 'T'
    // sorts before 'c'.
    std::vector<Entry> entries;  // in name order, as the walk gives them
    std::vector<std::string> per_folder;
    std::vector<std::string> per_file;
};

// The same walk is cut both ways. Per folder, a folder becomes one asset and its picture-only
// sub-folders join it. Per file, each file is an asset named by its stem and tagged with the
// folder names above it.
TEST(FolderCut, CutsAsTheTableSays) {
    const std::vector<CutCase> cases = {
        {"a model with its texture folder stays one asset; the textures keep their sub-folder",
         {{"Chair/Textures/wood.png"}, {"Chair/Textures/wood_n.png"}, {"Chair/chair.fbx"}, {"Chair/chair.mtl"}},
         {"Chair | Kits, Chair | chair.fbx, Textures/wood.png, Textures/wood_n.png, chair.mtl | 3d | Textures/wood.png"},
         {"wood | Kits, Chair, Textures | wood.png | image | wood.png",
          "wood_n | Kits, Chair, Textures | wood_n.png | image | wood_n.png",
          "chair | Kits, Chair | chair.fbx | 3d | -", "chair | Kits, Chair | chair.mtl | - | -"}},
        {"a sub-folder with anything but pictures is an asset of its own",
         {{"Car/Sounds/horn.wav"}, {"Car/Sounds/icon.png"}, {"Car/car.glb"}},
         {"Car | Kits, Car | car.glb | 3d | -", "Sounds | Kits, Car, Sounds | horn.wav, icon.png | audio | icon.png"},
         {"horn | Kits, Car, Sounds | horn.wav | audio | -", "icon | Kits, Car, Sounds | icon.png | image | icon.png",
          "car | Kits, Car | car.glb | 3d | -"}},
        {"texture folders nest; pictures below a picture-only folder all join",
         {{"Lamp/Maps/Hi/a.jpg"}, {"Lamp/Maps/b.jpg"}, {"Lamp/lamp.obj"}},
         {"Lamp | Kits, Lamp | lamp.obj, Maps/Hi/a.jpg, Maps/b.jpg | 3d | Maps/Hi/a.jpg"},
         {"a | Kits, Lamp, Maps, Hi | a.jpg | image | a.jpg", "b | Kits, Lamp, Maps | b.jpg | image | b.jpg",
          "lamp | Kits, Lamp | lamp.obj | 3d | -"}},
        {"files directly in the chosen folder are one asset each; its picture folder too",
         {{"Refs/x.png"}, {"notes.pdf"}, {"song.mp3"}},
         {"notes | Kits | notes.pdf | document | -", "song | Kits | song.mp3 | audio | -",
          "Refs | Kits, Refs | x.png | image | x.png"},
         {"x | Kits, Refs | x.png | image | x.png", "notes | Kits | notes.pdf | document | -",
          "song | Kits | song.mp3 | audio | -"}},
        {"a folder holding only folders is no asset; its picture folder is one",
         {{"Pack/Photos/p.webp"}, {"Pack/Tree/tree.blend"}},
         {"Photos | Kits, Pack, Photos | p.webp | image | p.webp", "Tree | Kits, Pack, Tree | tree.blend | 3d | -"},
         {"p | Kits, Pack, Photos | p.webp | image | p.webp", "tree | Kits, Pack, Tree | tree.blend | 3d | -"}},
        {"names keep their dots; a leading dot is no extension",
         {{"A/.hidden"}, {"A/v1.2.final.MOV"}},
         {"A | Kits, A | v1.2.final.MOV, .hidden | video | -"},
         {".hidden | Kits, A | .hidden | - | -", "v1.2.final | Kits, A | v1.2.final.MOV | video | -"}},
    };
    for (const auto& c : cases) {
        const Walk walk = walk_of(c.entries);
        // The case text is streamed into the failure so a mismatch names its row.
        EXPECT_EQ(describe_all(walk, Cut::per_folder), c.per_folder) << c.what;
        EXPECT_EQ(describe_all(walk, Cut::per_file), c.per_file) << c.what;
    }
}

// The cases rank a model above a video, a video above a document, a document above a sound, a
// sound above a picture, and a picture above readme.txt, which beats z.bin. Within one kind the
// lower name wins, so a.fbx leads b.obj.
TEST(FolderCut, TheMainFileLeadsByKindThenName) {
    struct MainCase {
        std::vector<Entry> entries;
        std::string main;
    };
    const std::vector<MainCase> cases = {
        {{{"a/b.png"}, {"a/c.wav"}, {"a/d.pdf"}, {"a/e.mp4"}, {"a/z.gltf"}}, "z.gltf"},
        {{{"a/b.png"}, {"a/c.wav"}, {"a/d.pdf"}, {"a/e.mp4"}}, "e.mp4"},
        {{{"a/b.png"}, {"a/c.wav"}, {"a/d.DOCX"}}, "d.DOCX"},
        {{{"a/b.png"}, {"a/c.ogg"}, {"a/readme.txt"}}, "c.ogg"},
        {{{"a/b.tga"}, {"a/readme.txt"}}, "b.tga"},
        {{{"a/readme.txt"}, {"a/z.bin"}}, "readme.txt"},
        {{{"a/b.obj"}, {"a/a.fbx"}}, "a.fbx"},
    };
    for (const auto& c : cases) {
        const auto assets = cut_walk(walk_of(c.entries), Cut::per_folder);
        ASSERT_EQ(assets.size(), 1u);
        // The main file must be the first file of the asset.
        EXPECT_EQ(assets[0].files.front().dest, c.main);
        // Choosing a main file only reorders the files; none is dropped.
        EXPECT_EQ(assets[0].files.size(), c.entries.size());
    }
}

// A marked name beats size: Preview_small.jpg at 10 bytes wins over big.png at 900. With no marked
// picture and no model, video or document, the largest picture wins: b.jpeg at 30 beats a.png at
// 10, and c.psd at 900 is never chosen.
TEST(FolderCut, TheCoverIsAMarkedPictureElseMadeFromAModelVideoOrDocumentElseTheLargest) {
    struct CoverCase {
        std::vector<Entry> entries;
        std::string cover;  // "-" for none
        CoverSource source;
        // Only cases whose cover is made from the main file expect a fallback picture.
        std::string fallback = "-";
    };
    const std::vector<CoverCase> cases = {
        {{{"a/big.png", 900}, {"a/m.fbx"}, {"a/Preview_small.jpg", 10}}, "Preview_small.jpg", CoverSource::named},
        {{{"a/RENDER1.webp", 5}, {"a/thumb.png", 50}, {"a/x.jpg", 500}}, "thumb.png", CoverSource::named},
        {{{"a/a.png", 10}, {"a/b.jpeg", 30}, {"a/c.psd", 900}}, "b.jpeg", CoverSource::largest},
        {{{"a/a.png", 10}, {"a/c.tga", 900}, {"a/d.TIF", 90}}, "c.tga", CoverSource::largest},
        {{{"a/s.wav"}, {"a/a.png", 10}}, "a.png", CoverSource::largest},  // sound: no picture made
        {{{"a/big.png", 900}, {"a/m.fbx"}, {"a/s.png", 10}}, "m.fbx", CoverSource::main_file, "big.png"},
        {{{"a/cover.psd", 10}, {"a/m.obj"}}, "m.obj", CoverSource::main_file},
        {{{"a/m.obj"}, {"a/s.wav"}}, "m.obj", CoverSource::main_file},
        {{{"a/clip.mkv"}, {"a/still.jpg", 5}}, "clip.mkv", CoverSource::main_file, "still.jpg"},
        {{{"a/manual.pdf"}}, "manual.pdf", CoverSource::main_file},
        {{{"a/s.wav"}, {"a/t.flac"}}, "-", CoverSource::none},
    };
    for (const auto& c : cases) {
        const auto assets = cut_walk(walk_of(c.entries), Cut::per_folder);
        ASSERT_EQ(assets.size(), 1u);
        const auto& a = assets[0];
        // The expected cover tells failing cases apart, since the table has no descriptions.
        SCOPED_TRACE(c.cover);
        EXPECT_EQ(a.cover ? a.files[*a.cover].dest : "-", c.cover);
        EXPECT_EQ(a.cover_source, c.source);
        EXPECT_EQ(a.fallback_cover ? a.files[*a.fallback_cover].dest : "-", c.fallback);
    }
}

TEST(FolderCut, NamesThatTheCopyWouldChangeAreShownAsItWillStoreThem) {
    // The folder and the model name hold bytes the copy cannot keep, and the picture name holds a
    // backslash.
    const Walk walk = walk_of({{"M\xff/Tex/a\\b.png"}, {"M\xff/bad\xfe.obj"}});
    const auto assets = cut_walk(walk, Cut::per_folder);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "M\xef\xbf\xbd");
    EXPECT_EQ(assets[0].tags, "Kits, M\xef\xbf\xbd");
    ASSERT_EQ(assets[0].files.size(), 2u);
    // The model's unusable name is replaced by "file", and as the main file it still comes first.
    EXPECT_EQ(assets[0].files[0].dest, "file");
    // The backslash becomes an underscore, while the sub-folder part of the path is kept.
    EXPECT_EQ(assets[0].files[1].dest, "Tex/a_b.png");
    EXPECT_EQ(assets[0].category, "3d");
}

TEST(FolderCut, ThePreviewCountsEveryAssetAndFileButListsTheFirstRows) {
    const Walk walk = walk_of({{"A/a.png", 100}, {"A/m.obj", 20}, {"B/s.wav", 3}, {"c.pdf", 4}});
    const auto assets = cut_walk(walk, Cut::per_folder);
    // The last argument limits the listed rows to 2 but leaves the totals alone.
    const Json preview = preview_json(walk, Cut::per_folder, assets, 2);
    EXPECT_EQ(preview["cut"], "per_folder");
    // Totals cover every asset, including B, which is not listed: 3 assets, 4 files, and 100 + 20
    // + 3 + 4 = 127 bytes.
    EXPECT_EQ(preview["totals"], Json({{"assets", 3}, {"files", 4}, {"bytes", 127}}));
    ASSERT_EQ(preview["assets"].size(), 2u);
    // Per folder, the loose c.pdf comes before the folder assets.
    EXPECT_EQ(preview["assets"][0]["name"], "c");
    EXPECT_EQ(preview["assets"][1],
              Json({{"name", "A"}, {"tags", "Kits, A"}, {"files", 2}, {"main", "m.obj"}, {"category", "3d"},
                    {"cover", "m.obj"}, {"cover_source", "main_file"}}));
    EXPECT_TRUE(preview["skipped_library"].is_null());
}

}  // namespace
}  // namespace kvo::import
