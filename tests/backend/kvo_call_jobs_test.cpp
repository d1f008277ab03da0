// Jobs through kvo-call: a folder import's dry run and the import itself,
// answered on standard output in the usual one-line form while the progress
// goes to standard error, one JSON line per item.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvo/base/json.hpp"
#include "test_support/put_file.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file yields an empty vector, so a run that wrote nothing gives zero
// answers rather than an error.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// answers holds each standard output line, one per request in these tests; progress holds each
// standard error line in the order it was written.
struct CallRun {
    std::vector<Json> answers;
    std::vector<Json> progress;
};

// Runs kvo-call over `requests`, standard error going to a file (no terminal:
// one JSON line per item).
CallRun kvo_call(const fs::path& work, const std::vector<Json>& requests) {
    {
        // The stream closes at the end of this block, so every request is flushed before kvo-call
        // reads the file.
        std::ofstream in(work / "in.jsonl");
        for (const auto& r : requests) in << r.dump() << '\n';
    }
    // The shell sends all three streams to files in work; the paths are single-quoted so spaces in
    // the temporary path do not split them.
    const std::string command = std::string(KVO_CALL_PATH) + " < '" + (work / "in.jsonl").string() + "' > '" +
                                (work / "out.jsonl").string() + "' 2> '" + (work / "err.jsonl").string() + "'";
    // A nonzero exit status fails the test, but the outputs are still read.
    EXPECT_EQ(std::system(command.c_str()), 0);
    CallRun run;
    // Every line on both streams must parse as JSON; a plain-text line would make parse throw.
    for (const auto& line : lines_of(work / "out.jsonl")) run.answers.push_back(Json::parse(line));
    for (const auto& line : lines_of(work / "err.jsonl")) run.progress.push_back(Json::parse(line));
    return run;
}

TEST(KvoCallJobs, AFolderImportAnswersInOneLineAndReportsEachItemOnStandardError) {
    TempDir tmp("kvo-call-jobs");
    const fs::path source = tmp.path() / "Sounds";
    const fs::path library = tmp.path() / "Library";
    // Two files of equal content in Rain and one loose file, four bytes each: the Rain folder and
    // wind.mp3 give two assets, three files and 4+4+4 = 12 bytes.
    kvo::test::put_file(source / "Rain" / "rain.wav", "rain");
    kvo::test::put_file(source / "Rain" / "rain-copy.wav", "rain");
    kvo::test::put_file(source / "wind.mp3", "wind");
    fs::create_directories(library);
    Json args = Json::object();
    args["rootDir"] = library.string();
    args["folder"] = source.string();

    // dry and per_file are copies of args, so each request differs only in the keys set
    // afterwards; per_file cuts one asset per file.
    Json dry = args;
    dry["dryRun"] = true;
    Json per_file = args;
    per_file["cut"] = "per_file";
    per_file["dryRun"] = true;
    const auto request = [](const char* cmd, const Json& a) {
        Json r = Json::object();
        r["cmd"] = cmd;
        r["args"] = a;
        return r;
    };
    // The library's own root as the source folder, which the import must refuse.
    Json into_itself = Json::object();
    into_itself["rootDir"] = library.string();
    into_itself["folder"] = library.string();
    const CallRun dry_run = kvo_call(tmp.path(), {request("import_folder", dry)});
    ASSERT_EQ(dry_run.answers.size(), 1u);
    const Json& preview = dry_run.answers[0]["ok"];
    EXPECT_EQ(preview["totals"], Json({{"assets", 2}, {"files", 3}, {"bytes", 12}}));
    // Identical contents within one import are reported as a duplicate inside the import, with
    // both paths relative to the source folder.
    EXPECT_EQ(preview["duplicates"],
              Json::array({{{"path", "Rain/rain.wav"}, {"of", "import"}, {"where", "Rain/rain-copy.wav"}}}));
    // After the dry run library/assets exists but is empty; fs::is_empty would throw if it were
    // absent.
    EXPECT_TRUE(fs::is_empty(library / "assets")) << "a dry run copies nothing";
    // One progress line per file hashed, three in all.
    EXPECT_EQ(dry_run.progress.size(), 3u);

    // Five requests in one process: a dry run, the import, the same import again, a per-file
    // preview and the refused import; the answers come back in that order.
    const CallRun run = kvo_call(tmp.path(), {request("import_folder", dry), request("import_folder", args),
                                              request("import_folder", args), request("preview_folder_import", per_file),
                                              request("import_folder", into_itself)});
    ASSERT_EQ(run.answers.size(), 5u);
    // The import copies two assets and counts the twin file as one duplicate.
    const Json& first = run.answers[1]["ok"];
    EXPECT_EQ(first["imported"], 2);
    EXPECT_EQ(first["duplicate_files"], 1);
    EXPECT_EQ(run.answers[2]["ok"]["imported"], 0) << "the same folder again adds nothing";
    // Both assets are skipped as already present.
    EXPECT_EQ(run.answers[2]["ok"]["skipped"], 2);
    // Cut per file, the three files make three assets.
    EXPECT_EQ(run.answers[3]["ok"]["totals"]["assets"], 3);
    EXPECT_EQ(run.answers[4].value("error", ""),
              "No se puede importar la carpeta de la biblioteca ni una carpeta dentro de ella");

    // Standard error: the dry run's each item hashed, then each import's
    // start and each asset imported (an import hashes beside its copies).
    std::vector<std::string> phases;
    for (const auto& event : run.progress) phases.push_back(event["phase"].get<std::string>());
    const std::vector<std::string> one_run = {"importing", "importing", "importing"};
    std::vector<std::string> expected = {"hashing", "hashing", "hashing"};
    expected.insert(expected.end(), one_run.begin(), one_run.end());
    expected.insert(expected.end(), one_run.begin(), one_run.end());
    // The per-file preview and the refused import add no lines: 3 hashing plus 3 importing for
    // each import give 9.
    EXPECT_EQ(phases, expected);
    // Index 5 is the first real import's last line (indices 3 to 5): two assets done and every
    // byte counted.
    EXPECT_EQ(run.progress[5]["done"], 2);
    EXPECT_EQ(run.progress[5]["bytes_done"], run.progress[5]["bytes_total"]);
}

TEST(KvoCallJobs, BulkEditsAndDeletesTakeIdsOrAQuery) {
    TempDir tmp("kvo-call-bulk");
    const fs::path source = tmp.path() / "Pack";
    const fs::path library = tmp.path() / "Library";
    // Three loose files, each its own asset: two .obj models that the 3d filter selects and one
    // sound.
    kvo::test::put_file(source / "one.obj", "1");
    kvo::test::put_file(source / "two.obj", "2");
    kvo::test::put_file(source / "three.wav", "3");
    fs::create_directories(library);
    const auto request = [](const char* cmd, Json a) {
        Json r = Json::object();
        r["cmd"] = cmd;
        r["args"] = std::move(a);
        return r;
    };
    Json import = Json::object();
    import["rootDir"] = library.string();
    import["folder"] = source.string();
    // An empty search matches all and fileType 3d narrows to the two models, which get the tag
    // "Models" and the category "document".
    Json tag = Json::object();
    tag["rootDir"] = library.string();
    tag["search"] = "";
    tag["fileType"] = "3d";
    tag["addTags"] = Json::array({"Models"});
    tag["setCategory"] = "document";
    // The same edit with a category outside the accepted set.
    Json bad = tag;
    bad["setCategory"] = "sculpture";
    Json remove = Json::object();
    remove["rootDir"] = library.string();
    // The search finds assets by the tag just added, so only the two models are deleted.
    remove["search"] = "models";
    const CallRun run = kvo_call(tmp.path(), {request("import_folder", import), request("bulk_edit_assets", tag),
                                              request("bulk_edit_assets", bad), request("bulk_delete_assets", remove)});
    ASSERT_EQ(run.answers.size(), 4u);
    EXPECT_EQ(run.answers[0]["ok"]["imported"], 3);
    // The answer counts changed and unchanged assets, lists failures and says the job was not
    // cancelled.
    EXPECT_EQ(run.answers[1]["ok"],
              Json({{"changed", 2}, {"unchanged", 0}, {"failed", Json::array()}, {"cancelled", false}}));
    EXPECT_TRUE(run.answers[2].value("error", "").starts_with("invalid args `setCategory`")) << run.answers[2];
    EXPECT_EQ(run.answers[3]["ok"]["changed"], 2);
    std::size_t left = 0;
    // One directory entry left under assets: the sound's.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(library / "assets")) ++left;
    EXPECT_EQ(left, 1u) << "only the sound is left";
    std::vector<std::string> phases;
    for (const auto& event : run.progress) phases.push_back(event["phase"].get<std::string>());
    // Two editing lines for the two edited models and three deleting lines for the two deleted
    // ones.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "editing"), 2);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "deleting"), 3);
}

TEST(KvoCallJobs, OpeningALibraryUndoesWhatAKilledJobLeftHalfDone) {
    TempDir tmp("kvo-call-recover");
    const fs::path library = tmp.path() / "Library";
    // Two asset ids: half has a begin line in the journal but no done line, whole has both.
    const std::string half = "0b7a1c9e-3f7d-4b2a-9c51-6f1e2d3c4b5a";
    const std::string whole = "1c8b2d0f-4a8e-4c3b-8d62-7a2f3e4d5c6b";
    kvo::test::put_file(library / "assets" / half / "model.obj", "half");
    kvo::test::put_file(library / "covers" / "cover_2d9c3e1a-5b9f-4d4c-9e73-8b3a4f5e6d7c.jpg", "half");
    kvo::test::put_file(library / "assets" / whole / "kept.obj", "kept by a finished asset");
    // Tab-separated journal lines: begin with an asset id and a cover path, where whole's line has
    // "-" in place of a cover, and done with the id alone.
    kvo::test::put_file(library / "kvo-db" / "jobs" / "import-5e2f.journal",
        "begin\t" + half + "\tcovers/cover_2d9c3e1a-5b9f-4d4c-9e73-8b3a4f5e6d7c.jpg\n"
        "begin\t" + whole + "\t-\ndone\t" + whole + "\n");
    Json select = Json::object();
    select["cmd"] = "select_library_database";
    select["args"] = {{"rootDir", library.string()}};
    // Only opening the library is requested, and that alone must roll back the unfinished import.
    const CallRun run = kvo_call(tmp.path(), {select});
    ASSERT_EQ(run.answers.size(), 1u);
    EXPECT_TRUE(run.answers[0].contains("ok")) << run.answers[0];
    // The half-done asset's folder and its cover are removed, the finished asset's file stays, and
    // the jobs folder is left empty.
    EXPECT_FALSE(fs::exists(library / "assets" / half));
    EXPECT_TRUE(fs::is_empty(library / "covers"));
    EXPECT_TRUE(fs::exists(library / "assets" / whole / "kept.obj"));
    EXPECT_TRUE(fs::is_empty(library / "kvo-db" / "jobs"));
}

// The entries a collection on disk may hold that cannot be imported, as
// kvo-call's preview reports them; and a dropped folder's files.
TEST(KvoCallJobs, APreviewNamesEveryEntryLeftOutAndAFolderListsItsFiles) {
    TempDir tmp("kvo-call-hostile");
    const fs::path source = tmp.path() / "Mixed";
    const fs::path library = tmp.path() / "Library";
    fs::create_directories(library);
    kvo::test::put_file(source / "Kit" / "b.obj", "b");
    kvo::test::put_file(source / "Kit" / "a.png", "a");
    kvo::test::put_file(tmp.path() / "outside.txt", "o");
    // A FIFO with mode 0600, which the walk must not treat as a file.
    ASSERT_EQ(::mkfifo((source / "fifo").c_str(), 0600), 0);
    // Links to a file outside, to a path that does not exist, to an ancestor of their own folder
    // and to the library; each is reported and not followed.
    fs::create_symlink(tmp.path() / "outside.txt", source / "leaves");
    fs::create_symlink(source / "nowhere", source / "dangling");
    fs::create_symlink(source, source / "Kit" / "loop");
    fs::create_directory_symlink(library, source / "library-link");
    const auto request = [](const char* cmd, const fs::path& root, const fs::path& folder) {
        Json r = Json::object();
        r["cmd"] = cmd;
        r["args"] = {{"rootDir", root.string()}, {"folder", folder.string()}};
        return r;
    };
    const CallRun run = kvo_call(tmp.path(), {request("preview_folder_import", library, source),
                                              request("list_folder_files", library, source / "Kit"),
                                              request("list_folder_files", library, source / "Kit" / "a.png")});
    ASSERT_EQ(run.answers.size(), 3u);
    std::map<std::string, std::string> problems;
    // Problems are keyed by their path relative to the source folder, so the map comparison does
    // not depend on report order.
    for (const auto& p : run.answers[0]["ok"]["problems"]) problems[p["path"]] = p["reason"];
    EXPECT_EQ(problems, (std::map<std::string, std::string>{
                            {"Kit/loop", "link loop (not followed)"},
                            {"dangling", "broken link (not followed)"},
                            {"fifo", "not a regular file (a FIFO)"},
                            {"leaves", "link leads outside the folder (not followed)"},
                            {"library-link", "link leads outside the folder (not followed)"},
                        }));
    // Only Kit's two regular files count; no link target is added.
    EXPECT_EQ(run.answers[0]["ok"]["totals"]["files"], 2);
    // list_folder_files answers canonical absolute paths, here in name order and without the loop
    // link, so the expected paths are built from the canonical Kit path.
    const std::string kit = fs::canonical(source / "Kit").string();
    EXPECT_EQ(run.answers[1]["ok"], Json::array({kit + "/a.png", kit + "/b.obj"}));
    // A path to a regular file answers null instead of a list.
    EXPECT_TRUE(run.answers[2]["ok"].is_null()) << "a file is no folder";
}

// kvo-call finds the cover maker beside itself, as the app does.
TEST(KvoCallJobs, ACoverIsMadeByTheCoverMakerBesideKvoCall) {
    TempDir tmp("kvo-call-covers");
    const fs::path library = tmp.path() / "Library";
    fs::create_directories(library);
    // A 2×2 PNG: red, black / black, white.
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
        "\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04"
        "\x20\xe2\x3f\x10\x00\x00\x1e\xef\x05\xfb\x48\x6e\x3f\xde\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
        "\x60\x82",
        74);
    // The text file comes first in paths, yet the cover is made from dot.png, the second.
    kvo::test::put_file(tmp.path() / "drop" / "notes.txt", "words");
    kvo::test::put_file(tmp.path() / "drop" / "dot.png", png);
    Json request = Json::object();
    request["cmd"] = "make_cover";
    request["args"] = {{"rootDir", library.string()},
                       {"paths", {(tmp.path() / "drop" / "notes.txt").string(), (tmp.path() / "drop" / "dot.png").string()}},
                       {"jobId", "c"}};
    const auto run = kvo_call(tmp.path(), {request});
    ASSERT_EQ(run.answers.size(), 1u);
    const Json& ok = run.answers[0]["ok"];
    ASSERT_TRUE(ok["cover"].is_string()) << run.answers[0].dump();
    // source is the path as passed in; cover is relative to the library root, and the file exists
    // there.
    EXPECT_EQ(ok["source"], (tmp.path() / "drop" / "dot.png").string());
    EXPECT_TRUE(fs::exists(library / ok["cover"].get<std::string>()));
    // reasons is empty even though notes.txt was passed over.
    EXPECT_TRUE(ok["reasons"].empty());
}

}  // namespace
}  // namespace kvo::test
