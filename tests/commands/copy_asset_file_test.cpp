/*
 * Tests copy_asset_file, which copies a source file into root/assets/<id>/ under a name not yet
 * taken and reports where it landed as asset_rel_path, relative to the root. Each test builds a
 * fresh Library in a temporary folder with an empty lib/ root and a src/ folder for sources, then
 * calls copy() with the root, the source path and an id that defaults to kId. The cases cover how
 * a free name is picked, links that already hold a name, backslashes in names, copying of bytes
 * and permission bits, and which folders remain after each kind of failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "kvo/commands/commands.hpp"
#include "support.hpp"

namespace kvo::commands {
namespace {

namespace fs = testing::fs;
using testing::read_file;
using testing::TempDir;
using testing::tree;
using testing::write_file;

constexpr const char* kId = "6b0c55de-4f7c-4a51-9d0e-0c2e8a3f6b17";

struct Library {
    TempDir dir;
    fs::path root() const { return dir.path() / "lib"; }
    fs::path src(const std::string& name) const { return dir.path() / "src" / name; }
    Library() {
        fs::create_directory(root());
        fs::create_directory(dir.path() / "src");
    }
    // Paths go to the command as strings. Every copy of one Library lands in the same assets/kId
    // folder, so repeated copies of one source collide on purpose.
    Result<CopyAssetFileOutput> copy(const fs::path& source, const std::string& id = kId) const {
        return copy_asset_file({root().string(), source.string(), id});
    }
};

TEST(CopyAssetFile, FreeNameSearch) {
    struct Case {
        std::string name;
        std::vector<std::string> expected;  // names of the 1st, 2nd, 3rd copy
    };
    // The expected names show where the number goes: before the last dot ("archive.tar.gz" gives
    // "archive.tar_1.gz"). A leading dot alone is no extension (".gitignore_1"), and a trailing
    // dot keeps an empty extension ("notes_1."). For "..hidden" the last dot is at index 1, so the
    // stem is "." and the result is "._1.hidden".
    const std::vector<Case> cases = {
        {"model.fbx", {"model.fbx", "model_1.fbx", "model_2.fbx"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar_1.gz", "archive.tar_2.gz"}},
        {"README", {"README", "README_1", "README_2"}},
        {".gitignore", {".gitignore", ".gitignore_1", ".gitignore_2"}},
        {"notes.", {"notes.", "notes_1.", "notes_2."}},
        {"..hidden", {"..hidden", "._1.hidden", "._2.hidden"}},
        {"Café Über ñ.obj", {"Café Über ñ.obj", "Café Über ñ_1.obj", "Café Über ñ_2.obj"}},
    };
    for (const Case& c : cases) {
        Library lib;
        write_file(lib.src(c.name), "content of " + c.name);
        // Each round copies the same source again, so the second and third rounds must find the
        // names written by the rounds before.
        for (const std::string& expected : c.expected) {
            auto out = lib.copy(lib.src(c.name));
            ASSERT_TRUE(out) << c.name << ": " << out.error().message;
            EXPECT_EQ(out->asset_rel_path, std::string("assets/") + kId + "/" + expected);
            EXPECT_EQ(read_file(lib.root() / out->asset_rel_path), read_file(lib.src(c.name)));
        }
        EXPECT_TRUE(fs::exists(lib.src(c.name))) << "the source stays";
    }
}

// The numbers are always added to the base stem "a", never to a numbered name. With a, a_1 and a_2
// taken, the next is a_3, and the decoy a_1_1 would only matter if suffixes stacked.
TEST(CopyAssetFile, CountsPastTakenNumbersWithoutStacking) {
    Library lib;
    write_file(lib.src("a.txt"), "new");
    const fs::path folder = lib.root() / "assets" / kId;
    fs::create_directories(folder);
    for (const char* taken : {"a.txt", "a_1.txt", "a_2.txt", "a_1_1.txt"})
        write_file(folder / taken, "old");
    auto out = lib.copy(lib.src("a.txt"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->asset_rel_path, std::string("assets/") + kId + "/a_3.txt");
    // The copy must not have overwritten any of the taken names.
    for (const char* taken : {"a.txt", "a_1.txt", "a_2.txt"})
        EXPECT_EQ(read_file(folder / taken), std::vector<std::uint8_t>({'o', 'l', 'd'}));
}

// Both links count as taken names, so the copy goes to m_2.fbx. The checks show that no file
// appeared at the dangling target and that the live target kept its bytes.
TEST(CopyAssetFile, NeverWritesThroughALinkThatHoldsTheName) {
    Library lib;
    write_file(lib.src("m.fbx"), "new bytes");
    write_file(lib.dir.path() / "outside.txt", "keep me");
    const fs::path folder = lib.root() / "assets" / kId;
    fs::create_directories(folder);
    // A dangling link looks free to stat; a live one looks taken. Neither
    // may be written through.
    fs::create_symlink(lib.dir.path() / "would-be-created", folder / "m.fbx");
    fs::create_symlink(lib.dir.path() / "outside.txt", folder / "m_1.fbx");
    auto out = lib.copy(lib.src("m.fbx"));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->asset_rel_path, std::string("assets/") + kId + "/m_2.fbx");
    EXPECT_FALSE(fs::exists(lib.dir.path() / "would-be-created"));
    EXPECT_EQ(read_file(lib.dir.path() / "outside.txt"),
              std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// On this system a backslash is an ordinary character of a file name, but the
// relative paths the catalogue stores read it as a separator: the stored name
// holds "_" in its place, and the free-name search runs on that name.
TEST(CopyAssetFile, BackslashInTheNameIsStoredAsUnderscore) {
    struct Case {
        std::string name;
        std::vector<std::string> already;   // in the asset folder before the copies
        std::vector<std::string> expected;  // names of the 1st and 2nd copy
    };
    // The number goes before the last dot of the name after replacement: "pack\\v2.tar\\gz"
    // becomes "pack_v2.tar_gz", then "pack_v2_1.tar_gz". Two backslashes become the stem "__", so
    // the second copy is "___1". The second case shows that a file already holding the replaced
    // name pushes the first copy to _1.
    const std::vector<Case> cases = {
        {"a\\b.txt", {}, {"a_b.txt", "a_b_1.txt"}},
        {"a\\b.txt", {"a_b.txt"}, {"a_b_1.txt", "a_b_2.txt"}},
        {"pack\\v2.tar\\gz", {}, {"pack_v2.tar_gz", "pack_v2_1.tar_gz"}},
        {"\\\\", {}, {"__", "___1"}},
        {"\\lead.obj", {}, {"_lead.obj", "_lead_1.obj"}},
    };
    for (const Case& c : cases) {
        Library lib;
        write_file(lib.src(c.name), "content of " + c.name);
        const fs::path folder = lib.root() / "assets" / kId;
        fs::create_directories(folder);
        for (const std::string& taken : c.already) write_file(folder / taken, "old");
        for (const std::string& expected : c.expected) {
            auto out = lib.copy(lib.src(c.name));
            ASSERT_TRUE(out) << c.name << ": " << out.error().message;
            EXPECT_EQ(out->asset_rel_path, std::string("assets/") + kId + "/" + expected);
            EXPECT_EQ(read_file(folder / expected), read_file(lib.src(c.name))) << c.name;
        }
        for (const std::string& taken : c.already)
            EXPECT_EQ(read_file(folder / taken), std::vector<std::uint8_t>({'o', 'l', 'd'}));
        // The folder must hold exactly the old files plus the new copies. tree lists names
        // relative to the folder, and they are sorted to match.
        std::vector<std::string> stored = c.already;
        stored.insert(stored.end(), c.expected.begin(), c.expected.end());
        std::ranges::sort(stored);
        EXPECT_EQ(tree(folder), stored) << "no name with a backslash was written";
        EXPECT_TRUE(fs::exists(lib.src(c.name))) << "the source keeps its name";
    }
}

// All cases share one Library, so each name must differ, or the numbered names would change the
// paths. The random 3 MiB + 17 bytes come from a fixed seed, and the last case has no bytes and a
// read-only mode.
TEST(CopyAssetFile, CopiesBytesAndPermissionBits) {
    Library lib;
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 17);
    std::mt19937 rng(7);
    for (auto& b : big) b = static_cast<std::uint8_t>(rng());
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        fs::perms mode;
    };
    const std::vector<Case> cases = {
        {"big.bin", big, fs::perms(0640)},
        {"tool.sh", {'#', '!'}, fs::perms(0755)},
        {"empty", {}, fs::perms(0444)},
    };
    for (const Case& c : cases) {
        write_file(lib.src(c.name), c.bytes);
        fs::permissions(lib.src(c.name), c.mode);
        auto out = lib.copy(lib.src(c.name));
        ASSERT_TRUE(out) << out.error().message;
        const fs::path copy = lib.root() / out->asset_rel_path;
        EXPECT_EQ(read_file(copy), c.bytes) << c.name;
        // fs::status follows links, but the copy is a regular file, so this reads the mode of the
        // copy itself.
        EXPECT_EQ(fs::status(copy).permissions(), c.mode) << c.name;
    }
}

// The copy takes the name of the link, not of its target, and it is a regular file holding the 4
// bytes of "mesh".
TEST(CopyAssetFile, FollowsALinkAsSource) {
    Library lib;
    write_file(lib.src("real.obj"), "mesh");
    fs::create_symlink(lib.src("real.obj"), lib.src("link.obj"));
    auto out = lib.copy(lib.src("link.obj"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->asset_rel_path, std::string("assets/") + kId + "/link.obj");
    EXPECT_FALSE(fs::is_symlink(lib.root() / out->asset_rel_path));
    EXPECT_EQ(read_file(lib.root() / out->asset_rel_path).size(), 4u);
}

// A name with these bytes is stored as "file", and the free-name search then numbers it like any
// other stem.
TEST(CopyAssetFile, NonUtf8NameBecomesFile) {
    Library lib;
    const std::string bad = std::string("bad\xff\xfe") + ".bin";
    write_file(lib.src(bad), "x");
    auto first = lib.copy(lib.src(bad));
    auto second = lib.copy(lib.src(bad));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->asset_rel_path, std::string("assets/") + kId + "/file");
    EXPECT_EQ(second->asset_rel_path, std::string("assets/") + kId + "/file_1");
}

// The standard folders and the asset folder are made before the copy fails, and they stay behind.
// Entries ending in "/" are folders.
TEST(CopyAssetFile, FolderAsSourceFailsInTheCopyAndKeepsTheAssetFolder) {
    Library lib;
    fs::create_directory(lib.src("folder"));
    auto out = lib.copy(lib.src("folder"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "copy asset failed: Is a directory");
    EXPECT_EQ(tree(lib.root()),
              (std::vector<std::string>{"assets/", std::string("assets/") + kId + "/", "covers/"}));
}

// The standard folders are still made when the source is missing, but no asset folder is.
TEST(CopyAssetFile, MissingSourceLeavesOnlyTheStandardFolders) {
    Library lib;
    auto out = lib.copy(lib.src("absent.fbx"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "El archivo source_path no existe");
    EXPECT_EQ(tree(lib.root()), (std::vector<std::string>{"assets/", "covers/"}));
}

// The root is checked first, and it is not created when absent, even though the source is missing
// too.
TEST(CopyAssetFile, MissingRootIsReportedBeforeTheSource) {
    Library lib;
    auto out = copy_asset_file({(lib.dir.path() / "absent").string(), "/nonexistent", kId});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "Root dir no existe");
    EXPECT_FALSE(fs::exists(lib.dir.path() / "absent"));
}

// An id that is empty, a dot name, or holds a separator is refused before any asset folder is made
// or any source is touched. Only the standard folders appear.
TEST(CopyAssetFile, RefusesIdsThatAreNotOnePlainName) {
    Library lib;
    write_file(lib.src("m.fbx"), "x");
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "../escape"}) {
        auto out = lib.copy(lib.src("m.fbx"), id);
        ASSERT_FALSE(out) << id;
        EXPECT_EQ(out.error().message, std::string("asset_id inválido: ") + id);
    }
    EXPECT_EQ(tree(lib.root()), (std::vector<std::string>{"assets/", "covers/"}));
    EXPECT_EQ(tree(lib.dir.path() / "src"), (std::vector<std::string>{"m.fbx"}));
}

// A regular file at assets/<id> makes creating the folder fail. The message ends with the system's
// error text.
TEST(CopyAssetFile, AssetFolderBlockedByAFile) {
    Library lib;
    write_file(lib.src("m.fbx"), "x");
    fs::create_directories(lib.root() / "assets");
    write_file(lib.root() / "assets" / kId, "not a folder");
    auto out = lib.copy(lib.src("m.fbx"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "create asset dir failed: File exists");
}

// The child process may write files of at most 4096 bytes, so writing 256 KiB fails with EFBIG.
// The lambda returns the outcome as text so the parent can check it. The partly written copy must
// be removed, leaving the asset folder empty.
TEST(CopyAssetFile, FullDiskFailsAndLeavesNoHalfCopy) {
    Library lib;
    write_file(lib.src("big.bin"), std::vector<std::uint8_t>(256 * 1024, 7));
    const std::string message = testing::in_child_with_file_limit(4096, [&] {
        auto out = lib.copy(lib.src("big.bin"));
        return out ? "copied " + out->asset_rel_path : out.error().message;
    });
    EXPECT_EQ(message, "copy asset failed: File too large");
    EXPECT_EQ(tree(lib.root() / "assets" / kId), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvo::commands
