// The cover jobs on real libraries, through the job table as the app and
// kvo-call run them: the new-asset dialog's cover from files being added,
// the editor's cover from an asset's stored files, the batch over every
// asset without an image, and what a killed batch leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "fixtures.hpp"
#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/commands/commands.hpp"
#include "kvo/covers/covers.hpp"
#include "kvo/dispatch/jobs.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::covers::testing {
namespace {

// Gives each test a fresh library root in a temporary folder. tmp is declared before root, so root
// is built from a folder that already exists.
struct Library {
    kvo::test::TempDir tmp{"kvo-covers-lib"};
    fs::path root = tmp.path() / "Library";

    // Points the cover-maker variable at the build's tool, replacing any earlier value. It also
    // creates kvo-db and covers up front, because cover_files iterates covers and would throw if
    // the folder were missing.
    Library() {
        ::setenv("KVO_COVER_MAKER", KVO_COVER_MAKER_PATH, 1);
        fs::create_directories(root / "kvo-db");
        fs::create_directories(root / "covers");
    }

    // Each call opens a new connection to the same database file and runs init_db on it.
    db::Connection open() const {
        auto conn = db::Connection::open((root / "kvo-db" / "lumbrel.sqlite").string());
        EXPECT_TRUE(conn);
        EXPECT_TRUE(db::init_db(*conn));
        return std::move(*conn);
    }

    // An asset holding copies of `files` (names under the good files, or
    // "name=text" for a file of that text); `cover` adds an image.
    std::string add(db::Connection& conn, const std::string& name, const std::vector<std::string>& files,
                    bool cover = false) const {
        // The asset's id also names its folder, so every file lands under assets/<id>/.
        const std::string id = new_uuid_v4();
        std::vector<std::string> rels, covers;
        for (const auto& f : files) {
            // Splits at the first '='. "readme.txt=hola" gives a file readme.txt holding "hola",
            // while "song.mp3" is copied from the good files.
            const auto eq = f.find('=');
            const std::string file_name = eq == std::string::npos ? f : f.substr(0, eq);
            const std::string rel = "assets/" + id + "/" + file_name;
            fs::create_directories((root / rel).parent_path());
            if (eq == std::string::npos) fs::copy_file(good_files() / f, root / rel);
            else write_text(root / rel, f.substr(eq + 1));
            rels.push_back(rel);
        }
        if (cover) {
            // The optional image gets a fresh covers/cover_<uuid>.jpg name, is copied from
            // picture.jpg, and is recorded with the asset as its image.
            covers.push_back("covers/cover_" + new_uuid_v4() + ".jpg");
            fs::copy_file(good_files() / "picture.jpg", root / covers.back());
        }
        EXPECT_TRUE(db::insert_asset(conn, id, name, "", rels, covers, {}));
        return id;
    }

    // Returns paths as covers/<name>, the form the jobs return, sorted so they match an expected
    // vector whatever order the directory lists them in.
    std::vector<std::string> cover_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root / "covers")) out.push_back("covers/" + e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Runs a job the way the app does, with a fixed job id, and collects progress events when asked. A
// failed job is reported as a test failure with its message and yields a default Json, so the
// later checks fail instead of the test stopping.
Json run(std::string_view job, Json args, std::vector<Json>* progress = nullptr) {
    args["jobId"] = "test";
    dispatch::JobControl control;
    if (progress) control.progress = [progress](const Json& e) { progress->push_back(e); };
    auto out = dispatch::run_job(job, args, control);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? *out : Json();
}

TEST(CoverJobs, MakeCoverTriesTheFilesInMainFileOrderAndKeepsTheFirstPicture) {
    Library lib;
    const fs::path& d = good_files();
    kvo::test::TempDir drop("kvo-covers-drop");
    write_text(drop.path() / "notes.txt", "not a picture");
    write_text(drop.path() / "broken.mp4", "not a video either");
    const auto p = [&](const fs::path& f) { return f.string(); };
    // The broken video is tried first (video before document and image),
    // then the PDF, which wins; the picture is never tried.
    const Json out = run("make_cover", {{"rootDir", lib.root.string()},
                                        {"paths", {p(d / "picture.png"), p(drop.path() / "notes.txt"),
                                                   p(d / "doc.pdf"), p(drop.path() / "broken.mp4")}}});
    // Only the broken video is reported, so the PDF's success ended the search.
    ASSERT_TRUE(out["cover"].is_string());
    EXPECT_EQ(out["source"], p(d / "doc.pdf"));
    ASSERT_EQ(out["reasons"].size(), 1u);
    EXPECT_EQ(out["reasons"][0]["path"], p(drop.path() / "broken.mp4"));
    // The single file under covers is the one returned, and the failed video left nothing behind.
    EXPECT_EQ(lib.cover_files(), std::vector<std::string>{out["cover"].get<std::string>()});
    const CoverLook look = look_at(read_bytes(lib.root / out["cover"].get<std::string>()));
    EXPECT_EQ(look.height, 768u);

    // With only a text file there is no cover and no source. The cover count stays at one, so a
    // run that finds nothing writes nothing.
    const Json none = run("make_cover", {{"rootDir", lib.root.string()}, {"paths", {p(drop.path() / "notes.txt")}}});
    EXPECT_TRUE(none["cover"].is_null());
    EXPECT_TRUE(none["source"].is_null());
    ASSERT_EQ(none["reasons"].size(), 1u);
    EXPECT_EQ(none["reasons"][0]["reason"], "not a picture, video, sound, PDF or 3D model");
    EXPECT_EQ(lib.cover_files().size(), 1u);
}

TEST(CoverJobs, ACoverPickedByHandMayNowBeAnyOfTheNewPictureFormats) {
    Library lib;
    // Each format goes through the hand-picked import. Reading the result with look_at shows it is
    // stored as JPEG, keeps the 320-pixel width of the source and is more than one flat colour.
    for (const std::string name : {"picture.gif", "picture.bmp", "picture.tga", "picture.tif", "picture.avif"}) {
        auto rel = commands::import_cover_to_library(lib.root.string(), (good_files() / name).string());
        ASSERT_TRUE(rel) << name << ": " << rel.error().message;
        const CoverLook look = look_at(read_bytes(lib.root / *rel));
        EXPECT_EQ(look.width, 320u) << name;
        EXPECT_GT(look.luma_spread, 20) << name;
    }
}

TEST(CoverJobs, GenerateAssetCoverAddsTheCoverAsTheAssetsImage) {
    Library lib;
    auto conn = lib.open();
    // Only song.mp3 can give the cover, since the other file is text.
    const std::string id = lib.add(conn, "Lluvia", {"readme.txt=hola", "song.mp3"});
    const Json out = run("generate_asset_cover", {{"rootDir", lib.root.string()}, {"assetId", id}});
    ASSERT_TRUE(out["cover"].is_string());
    const auto images = db::list_asset_images(conn, id);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0].rel_path, out["cover"]);
    EXPECT_TRUE(fs::exists(lib.root / (*images)[0].rel_path));
    const auto listed = db::list_assets(conn, 1, 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->items[0].cover_rel_path, out["cover"]);
}

TEST(CoverJobs, GenerateMissingCoversCoversEveryAssetWithoutAnImageAndARerunGoesOn) {
    Library lib;
    auto conn = lib.open();
    // Six assets: one already has an image, four can be covered from a video, a PDF, a FLAC and a
    // TIFF, and the text-only one must fail.
    const std::string pictured = lib.add(conn, "Ya tiene", {"clip.mp4"}, true);
    const std::string video = lib.add(conn, "Video", {"clip.mp4", "picture.png"});
    const std::string pdf = lib.add(conn, "Documento", {"doc.pdf"});
    const std::string sound = lib.add(conn, "Sonido", {"tagged.flac"});
    const std::string picture = lib.add(conn, "Imagen", {"picture.tif"});
    const std::string words = lib.add(conn, "Texto", {"a.txt=solo texto"});

    std::vector<Json> progress;
    const Json out = run("generate_missing_covers", {{"rootDir", lib.root.string()}}, &progress);
    // Four of the five assets without an image get new covers, and the fifth is listed under
    // failed.
    EXPECT_EQ(out["made"], 4);
    EXPECT_EQ(out["cancelled"], false);
    ASSERT_EQ(out["failed"].size(), 1u);
    EXPECT_EQ(out["failed"][0]["id"], words);
    EXPECT_EQ(out["failed"][0]["name"], "Texto");
    EXPECT_EQ(out["failed"][0]["reason"], "a.txt: not a picture, video, sound, PDF or 3D model");
    ASSERT_FALSE(progress.empty());
    // The last progress event counts all five imageless assets as done, the failed one included.
    EXPECT_EQ(progress.back()["done"], 5);
    EXPECT_EQ(progress.back()["total"], 5);
    // The asset that already had a picture still has only its single image, so the batch did not
    // give it a second one.
    for (const auto& id : {video, pdf, sound, picture, pictured}) EXPECT_EQ(db::list_asset_images(conn, id)->size(), 1u);
    EXPECT_TRUE(db::list_asset_images(conn, words)->empty());
    // Every cover file belongs to an asset: the five and no orphan.
    EXPECT_EQ(lib.cover_files().size(), 5u);
    // After a clean finish, the jobs folder, if it exists, holds no leftover journal.
    EXPECT_FALSE(fs::exists(lib.root / "kvo-db" / "jobs") && !fs::is_empty(lib.root / "kvo-db" / "jobs"));

    // A rerun finds only the text asset still without an image: it makes nothing, fails that asset
    // again and adds no file.
    const Json again = run("generate_missing_covers", {{"rootDir", lib.root.string()}});
    EXPECT_EQ(again["made"], 0);
    EXPECT_EQ(again["failed"].size(), 1u);
    EXPECT_EQ(lib.cover_files().size(), 5u);
}

TEST(CoverJobs, ACancelledBatchStopsAndSaysSo) {
    Library lib;
    auto conn = lib.open();
    for (int i = 0; i < 4; ++i) (void)lib.add(conn, "Doc " + std::to_string(i), {"doc.pdf"});
    // The flag is already set when the job starts, so the batch stops before covering any of the
    // four PDFs and writes no cover file.
    std::atomic<bool> cancel{true};
    dispatch::JobControl control;
    control.cancel = &cancel;
    const auto out = dispatch::run_job("generate_missing_covers", {{"rootDir", lib.root.string()}}, control);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["cancelled"], true);
    EXPECT_EQ((*out)["made"], 0);
    EXPECT_TRUE(lib.cover_files().empty());
}

TEST(CoverJobs, AKilledBatchLeavesNoOrphanCoverOnceTheLibraryIsOpenedAgain) {
    Library lib;
    auto conn = lib.open();
    const std::string recorded = lib.add(conn, "Hecho", {"doc.pdf"});
    const std::string unrecorded = lib.add(conn, "A medias", {"doc.pdf"});
    // What a batch killed while writing leaves: a cover recorded without
    // its "done" line, and one written and never recorded.
    const std::string kept = "covers/cover_" + new_uuid_v4() + ".jpg";
    const std::string orphan = "covers/cover_" + new_uuid_v4() + ".jpg";
    fs::copy_file(good_files() / "picture.jpg", lib.root / kept);
    fs::copy_file(good_files() / "picture.jpg", lib.root / orphan);
    ASSERT_TRUE(db::add_asset_image(conn, recorded, kept));
    // The journal has one begin line per cover, with the asset id and the cover path separated by
    // tabs. Recovery keeps the cover that the database records and deletes the other one.
    fs::create_directories(lib.root / "kvo-db" / "jobs");
    const fs::path journal = lib.root / "kvo-db" / "jobs" / ("covers-" + new_uuid_v4() + ".journal");
    write_text(journal, "begin\t" + recorded + "\t" + kept + "\nbegin\t" + unrecorded + "\t" + orphan + "\n");

    // The count is of deleted cover files, here just the orphan; the journal itself is removed
    // too.
    const auto removed = recover_interrupted_covers(conn, lib.root.string());
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(lib.cover_files(), std::vector<std::string>{kept});
    EXPECT_FALSE(fs::exists(journal));

    // The rerun covers the asset whose cover was lost.
    const Json out = run("generate_missing_covers", {{"rootDir", lib.root.string()}});
    // Only the asset whose cover was deleted still lacks an image, so exactly one cover is made.
    EXPECT_EQ(out["made"], 1);
    EXPECT_EQ(db::list_asset_images(conn, unrecorded)->size(), 1u);
}

}  // namespace
}  // namespace kvo::covers::testing
