// kvo-call run as a process: JSON lines in, JSON lines out, over a real
// library folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.hpp"

// Drives the kvo-call executable as a child process. It writes one JSON request per line to the
// child's standard input and reads one JSON answer per line from its standard output. KvoCall
// spawns the child and owns both pipe ends. send writes a line and reads one back, request wraps a
// command and its args, ok expects an "ok" key, and finish closes the input and reaps the child.
// environ is passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace kvo::test {
namespace {

// One running kvo-call with pipes to its standard input and output.
class KvoCall {
  public:
    // `in` carries the child's standard input and `out` its standard output; index 0 of each pipe
    // is the read end and index 1 the write end.
    KvoCall() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the read end of `in` becomes stdin and the write end of `out` becomes
        // stdout.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // After the dup2 steps, the child closes all four original descriptors. If the child kept
        // in[1] open, it would hold a writer on its own stdin and would never see end of input
        // after finish.
        for (int fd : {in[0], in[1], out[0], out[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        char* argv[] = {const_cast<char*>(KVO_CALL_PATH), nullptr};
        const int rc = posix_spawn(&pid_, KVO_CALL_PATH, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. Once the child exits, reads on from_ then hit EOF and
        // read_line returns "" instead of blocking.
        close(in[0]);
        close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start kvo-call");
        // Both remaining ends are wrapped as stdio streams, so send and read_line can use fputs
        // and fgetc.
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    // Input is closed before waitpid. A child still waiting for more requests would otherwise keep
    // waitpid blocked for ever. After finish, pid_ is -1 and to_ is null, so neither step repeats.
    ~KvoCall() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Copying is deleted because the object owns the streams and the child; a copy would close and
    // wait on them twice.
    KvoCall(const KvoCall&) = delete;
    KvoCall& operator=(const KvoCall&) = delete;

    // Sends one raw line and returns the answer line ("" at end of output).
    std::string send(const std::string& line) {
        // The newline ends the request line.
        std::fputs((line + "\n").c_str(), to_);
        // The flush is required: the pipe stream is buffered, and an unflushed request would leave
        // both processes waiting on each other.
        std::fflush(to_);
        return read_line();
    }
    // Sends one request and returns the parsed answer line.
    Json request(const std::string& cmd, const Json& args) {
        // The request is serialised as {"cmd": ..., "args": ...} on a single line.
        const std::string reply = send(Json{{"cmd", cmd}, {"args", args}}.dump());
        return Json::parse(reply);
    }
    // A reply without "ok" is recorded as a non-fatal test failure and a null Json is returned, so
    // the calling test keeps running.
    Json ok(const std::string& cmd, const Json& args) {
        Json reply = request(cmd, args);
        EXPECT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
        return reply.value("ok", Json());
    }

    // Closes standard input and returns the exit status.
    int finish() {
        // Closing standard input is how the tool is told to stop.
        fclose(to_);
        to_ = nullptr;
        int status = 0;
        waitpid(pid_, &status, 0);
        // pid_ is reset so the destructor does not wait on an already reaped child.
        pid_ = -1;
        // A normal exit yields its exit code; an exit by signal yields -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // Reads one byte at a time up to and excluding the newline. At EOF it returns whatever was
    // read, so a closed output gives "".
    std::string read_line() {
        std::string line;
        int c;
        while ((c = std::fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return line;
    }

    // pid_ is -1 when no child is running; to_ and from_ are null once closed.
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Walks one asset through a real library folder: setup, cover, files, catalogue row, edits, image
// and file removal, deletion, then a clean exit.
TEST(KvoCall, AnAssetsWholeLifeInALibrary) {
    TempDir work;
    const fs::path root = work.path() / "library";
    fs::create_directories(root);
    const std::string r = root.string();
    // The sources live beside the library, not inside it, so every copy into the library is
    // observable.
    write_file(work.path() / "src" / "chair.fbx", "fbx bytes");
    write_file(work.path() / "src" / "chair.pdf", "pdf bytes");
    write_file(work.path() / "src" / "extra.glb", "glb bytes");
    write_file(work.path() / "src" / "cover.png", small_png());
    const auto src = [&](const char* name) { return (work.path() / "src" / name).string(); };

    KvoCall tool;
    // A raw send checks the exact serialisation of a null success, which parsing would hide.
    EXPECT_EQ(tool.send(Json{{"cmd", "ensure_library_dirs"}, {"args", {{"rootDir", r}}}}.dump()),
              R"({"ok":null})");
    // The returned database path lies under kvo-db inside the root.
    EXPECT_EQ(tool.ok("select_library_database", {{"rootDir", r}}),
              (root / "kvo-db" / "lumbrel.sqlite").string());

    // The cover path comes back relative to the root; the check joins it with root.
    const std::string cover =
        tool.ok("import_cover_to_library", {{"rootDir", r}, {"coverSourcePath", src("cover.png")}});
    EXPECT_TRUE(fs::is_regular_file(root / cover)) << cover;

    const std::string id = "5f0c7a52-8d0e-4b3c-a1f4-6e2d9b7c8a10";
    std::vector<std::string> files;
    for (const char* name : {"chair.fbx", "chair.pdf"}) {
        const Json out =
            tool.ok("copy_asset_file",
                    {{"input", {{"root_dir", r}, {"source_path", src(name)}, {"asset_id", id}}}});
        files.push_back(out["asset_rel_path"]);
    }
    // Copied files land under assets/<id>/ with their source names kept.
    EXPECT_EQ(files, (std::vector<std::string>{"assets/" + id + "/chair.fbx",
                                               "assets/" + id + "/chair.pdf"}));
    EXPECT_EQ(read_file(root / files[0]), "fbx bytes");

    const Json row = tool.ok("create_catalog_asset", {{"input",
                                                       {{"id", id},
                                                        {"name", " Chair "},
                                                        {"tags", "wood"},
                                                        {"asset_rel_paths", files},
                                                        {"cover_rel_paths", {cover}},
                                                        {"categories", {"3d", "document"}}}}});
    // The name was sent as " Chair ", so the catalogue trims surrounding spaces.
    EXPECT_EQ(row["name"], "Chair");
    EXPECT_EQ(row["file_count"], 2);

    Json page = tool.ok("list_catalog_assets", {{"page", 1}, {"pageSize", 48}});
    ASSERT_EQ(page["total"], 1);
    EXPECT_EQ(page["items"][0]["cover_rel_path"], cover);

    EXPECT_TRUE(
        tool.ok("update_catalog_asset",
                {{"input",
                  {{"id", id}, {"name", "Armchair"}, {"tags", "oak"}, {"categories", {"3d"}}}}})
            .is_null());
    // The search "armc" finds "Armchair", so matching here is by substring and ignores case.
    page = tool.ok("list_catalog_assets", {{"page", 1}, {"pageSize", 48}, {"search", "armc"}});
    ASSERT_EQ(page["total"], 1);
    EXPECT_EQ(page["items"][0]["tags"], "oak");

    // Images: a second cover, then the first one removed from the catalogue
    // and from disk.
    const std::string cover2 =
        tool.ok("import_cover_to_library", {{"rootDir", r}, {"coverSourcePath", src("cover.png")}});
    // Importing the same source again yields a new path rather than overwriting the first cover.
    EXPECT_NE(cover2, cover);
    // Positions count from zero, so the second image is at 1.
    EXPECT_EQ(tool.ok("add_catalog_image", {{"assetId", id}, {"relPath", cover2}})["position"], 1);
    const Json images = tool.ok("list_catalog_images", {{"assetId", id}});
    ASSERT_EQ(images.size(), 2u);
    // Removing an image from the catalogue returns its path but leaves the file; delete_local_file
    // removes it from disk afterwards.
    const Json removed_image =
        tool.ok("delete_catalog_image", {{"assetId", id}, {"imageId", images[0]["id"]}});
    EXPECT_EQ(removed_image["rel_path"], cover);
    EXPECT_TRUE(tool.ok("delete_local_file", {{"input", {{"root_dir", r}, {"rel_path", cover}}}})
                    .is_null());
    EXPECT_FALSE(fs::exists(root / cover));
    // request is used instead of ok because the refusal of the last image is the expected answer,
    // compared as the whole error object.
    EXPECT_EQ(tool.request("delete_catalog_image", {{"assetId", id}, {"imageId", images[1]["id"]}}),
              Json({{"error", "Un asset necesita al menos una imagen"}}));

    // Files: one more copied and registered, the main one removed.
    const std::string extra = tool.ok("copy_asset_file", {{"input",
                                                           {{"root_dir", r},
                                                            {"source_path", src("extra.glb")},
                                                            {"asset_id", id}}}})["asset_rel_path"];
    // The extra file joins the two earlier files, so it takes position 2.
    EXPECT_EQ(tool.ok("add_catalog_file", {{"assetId", id}, {"relPath", extra}})["position"], 2);
    const Json asset_files = tool.ok("list_catalog_files", {{"assetId", id}});
    ASSERT_EQ(asset_files.size(), 3u);
    // After the first file is removed, the listing reports the next file as the asset's main path
    // and cover2 as its cover.
    EXPECT_EQ(tool.ok("delete_catalog_file", {{"assetId", id}, {"fileId", asset_files[0]["id"]}}),
              Json({{"rel_path", files[0]}}));
    tool.ok("delete_local_file", {{"input", {{"root_dir", r}, {"rel_path", files[0]}}}});
    EXPECT_FALSE(fs::exists(root / files[0]));
    page = tool.ok("list_catalog_assets", {{"page", 1}, {"pageSize", 48}});
    EXPECT_EQ(page["items"][0]["asset_rel_path"], files[1]);
    EXPECT_EQ(page["items"][0]["cover_rel_path"], cover2);

    // The whole asset: catalogue first, then its files from disk.
    const Json paths = tool.ok("delete_catalog_asset", {{"id", id}});
    EXPECT_EQ(paths["cover_rel_paths"], Json({cover2}));
    EXPECT_EQ(paths["asset_rel_paths"].size(), 2u);
    EXPECT_TRUE(tool.ok("delete_local_files", {{"input",
                                                {{"root_dir", r},
                                                 {"asset_id", id},
                                                 {"asset_rel_paths", paths["asset_rel_paths"]},
                                                 {"cover_rel_paths", paths["cover_rel_paths"]}}}})
                    .is_null());
    EXPECT_FALSE(fs::exists(root / "assets" / id));
    EXPECT_FALSE(fs::exists(root / cover2));
    // The covers folder itself survives, empty, after both covers are removed.
    EXPECT_TRUE(fs::is_empty(root / "covers"));
    EXPECT_EQ(tool.ok("list_catalog_assets", {{"page", 1}, {"pageSize", 48}})["total"], 0);
    EXPECT_EQ(tool.finish(), 0);

    // A new process starts on the in-memory catalogue, not on the library.
    KvoCall fresh;
    EXPECT_EQ(fresh.ok("list_catalog_assets", {{"page", 1}, {"pageSize", 48}})["total"], 0);
}

// A source named with a backslash (an ordinary character here) is stored
// under "_": the returned path names the copy whichever way the path rules
// read it, so it is registered, listed and removed as that file.
TEST(KvoCall, ABackslashInASourceNameIsStoredAsUnderscore) {
    TempDir work;
    const fs::path root = work.path() / "library";
    fs::create_directories(root);
    const std::string r = root.string();
    write_file(work.path() / "src" / "main.fbx", "fbx bytes");
    // On POSIX the backslash is an ordinary byte, so this creates a single file literally named
    // a\b.txt.
    write_file(work.path() / "src" / "a\\b.txt", "text bytes");
    write_file(work.path() / "src" / "cover.png", small_png());
    const auto src = [&](const char* name) { return (work.path() / "src" / name).string(); };
    const std::string id = "0d9e3f1a-7b2c-4e5d-8f60-a1b2c3d4e5f6";

    KvoCall tool;
    tool.ok("ensure_library_dirs", {{"rootDir", r}});
    tool.ok("select_library_database", {{"rootDir", r}});
    // A reply without asset_rel_path yields "" rather than throwing.
    const auto copied = [&](const char* name) -> std::string {
        return tool.ok("copy_asset_file",
                       {{"input", {{"root_dir", r}, {"source_path", src(name)}, {"asset_id", id}}}})
            .value("asset_rel_path", "");
    };
    const std::string cover =
        tool.ok("import_cover_to_library", {{"rootDir", r}, {"coverSourcePath", src("cover.png")}});
    const std::string main = copied("main.fbx");
    tool.ok("create_catalog_asset", {{"input",
                                      {{"id", id},
                                       {"name", "Notes"},
                                       {"tags", "t"},
                                       {"asset_rel_paths", {main}},
                                       {"cover_rel_paths", {cover}},
                                       {"categories", Json::array()}}}});

    const std::string extra = copied("a\\b.txt");
    EXPECT_EQ(extra, "assets/" + id + "/a_b.txt");
    EXPECT_EQ(read_file(root / extra), "text bytes");
    EXPECT_FALSE(fs::exists(root / "assets" / id / "a\\b.txt"));
    // A second copy of the same source finds a_b.txt taken and gets the suffix _1 before the
    // extension.
    EXPECT_EQ(copied("a\\b.txt"), "assets/" + id + "/a_b_1.txt");

    const Json row = tool.ok("add_catalog_file", {{"assetId", id}, {"relPath", extra}});
    EXPECT_EQ(row["rel_path"], extra);
    const Json removed = tool.ok("delete_catalog_file", {{"assetId", id}, {"fileId", row["id"]}});
    EXPECT_EQ(removed["rel_path"], extra);
    EXPECT_TRUE(
        tool.ok("delete_local_file", {{"input", {{"root_dir", r}, {"rel_path", removed["rel_path"]}}}})
            .is_null());
    // Only the registered copy is removed; the _1 copy made afterwards stays on disk.
    EXPECT_FALSE(fs::exists(root / extra)) << "the copy itself was removed";
    EXPECT_TRUE(fs::exists(root / "assets" / id / "a_b_1.txt"));
    EXPECT_EQ(tool.finish(), 0);
}

// Sends malformed or refused requests in turn. Each must get a single error line, and the same
// process must keep answering afterwards.
TEST(KvoCall, BadLinesGetAnErrorLineAndTheToolGoesOn) {
    KvoCall tool;
    // error_start is matched as a prefix, so messages may carry more text after it.
    struct BadLine {
        std::string line;
        std::string error_start;
    };
    // nested(n) gives n opening then n closing brackets; for example nested(2) is "[[]]".
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // 1000 levels is above the 512-level limit named in depth_error, so it must be refused by the
    // depth check.
    const std::string deep = nested(1000);
    // Deep enough to overflow the stack if it reached the parser.
    const std::string very_deep = nested(300000);
    const std::string very_deep_member =
        R"({"cmd": "catalog_health", "args": {"a": )" + nested(300000) + R"(, "b": 1}})";
    const std::string depth_error = "invalid request: JSON nested deeper than 512 levels";
    // nested(500) is below the limit, so it passes the depth check and fails later at the argument
    // check as an array. 9223372036854775808 is one more than the largest signed 64-bit value.
    const BadLine bad[] = {
        {"not json", "invalid request: parse error"},
        {R"({"cmd": "catalog_health")", "invalid request: parse error"},
        {"[1, 2]", "invalid request: expected a JSON object with a string `cmd`"},
        {"\"catalog_health\"", "invalid request: expected a JSON object with a string `cmd`"},
        {R"({"args": {}})", "invalid request: expected a string `cmd`"},
        {R"({"cmd": 5})", "invalid request: expected a string `cmd`"},
        {R"({"cmd": null})", "invalid request: expected a string `cmd`"},
        {R"({"cmd": "Catalog_health"})", "command Catalog_health not found"},
        {R"({"cmd": "no_such_command", "args": {}})", "command no_such_command not found"},
        {"{\"cmd\": \"catalog_health\xFF\"}", "invalid request: parse error"},
        {R"({"cmd": "list_catalog_assets", "args": {"page": "\ud800", "pageSize": 1}})",
         "invalid request: parse error"},
        {deep, depth_error},
        {very_deep, depth_error},
        {very_deep_member, depth_error},
        {R"({"cmd": "list_catalog_assets", "args": {"page": )" + deep + R"(, "pageSize": 1}})",
         depth_error},
        {R"({"cmd": "list_catalog_assets", "args": {"page": )" + nested(500) +
             R"(, "pageSize": 1}})",
         "invalid args `page` for command `list_catalog_assets`: expected a 64-bit integer, "
         "found an array"},
        // Brackets inside strings are text, not nesting.
        {R"({"cmd": "list_catalog_assets", "args": {"page": ")" + std::string(2000, '[') +
             R"(\"{", "pageSize": 1}})",
         "invalid args `page` for command `list_catalog_assets`: expected a 64-bit integer, "
         "found a string"},
        {R"({"cmd": "list_catalog_assets", "args": {"page": 1, "pageSize": 9223372036854775808}})",
         "invalid args `pageSize` for command `list_catalog_assets`"},
        {R"({"cmd": "create_catalog_asset", "args": {"input": [1]}})",
         "invalid args `input` for command `create_catalog_asset`: expected an object"},
    };
    for (const BadLine& b : bad) {
        const std::string reply = tool.send(b.line);
        SCOPED_TRACE(b.line.substr(0, 80));
        // Parsing with exceptions off gives a discarded value for non-JSON text, which the
        // is_object check then rejects.
        const Json parsed = Json::parse(reply, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << reply;
        // The answer must hold only the "error" key, with no "ok" beside it.
        ASSERT_EQ(keys_of(parsed), std::vector<std::string>{"error"}) << reply;
        EXPECT_TRUE(parsed["error"].get<std::string>().starts_with(b.error_start)) << reply;
    }
    // Blank lines are skipped; the tool still answers, and nothing was
    // created by the refused requests.
    EXPECT_EQ(tool.send("\n"
                        R"({"cmd": "catalog_health"})"),
              R"({"ok":true})");
    // An empty catalogue reports zero total pages, and the page and page size echo the request.
    EXPECT_EQ(tool.send(R"({"cmd": "list_catalog_assets", "args": {"page": 1, "pageSize": 5}})"),
              R"({"ok":{"items":[],"total":0,"page":1,"page_size":5,"total_pages":0}})");
    // None of the bad lines may make the tool exit with a failure status.
    EXPECT_EQ(tool.finish(), 0);
}

}  // namespace
}  // namespace kvo::test
