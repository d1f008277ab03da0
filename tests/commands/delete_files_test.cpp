/*
 * Tests delete_local_files, which removes an asset's listed files, its listed cover images and the
 * folder assets/<id>, and delete_local_file, which removes one path relative to the root. Each
 * test builds a fresh Library and checks the result with tree, or with direct existence checks.
 * Entries that are missing, duplicated, name a folder or leave the library are passed over without
 * failing the call. Links are removed as links, and only a folder that cannot be fully removed is
 * reported as an error.
 */
#include <gtest/gtest.h>

#include "kvo/commands/commands.hpp"
#include "support.hpp"

namespace kvo::commands {
namespace {

namespace fs = testing::fs;
using testing::TempDir;
using testing::tree;
using testing::write_file;

constexpr const char* kId = "0d7e4f0a-1c2b-4d3e-8f9a-b0c1d2e3f4a5";

// A library with one asset of two files and three images, another asset,
// and a file outside the library that must never go.
struct Library {
    TempDir dir;
    fs::path root;
    Library() : root(dir.path() / "lib") {
        fs::create_directories(root / "assets" / kId);
        fs::create_directories(root / "assets" / "other");
        fs::create_directories(root / "covers");
        write_file(root / "assets" / kId / "m.fbx", "m");
        write_file(root / "assets" / kId / "m_1.fbx", "m1");
        write_file(root / "assets" / "other" / "o.obj", "o");
        for (const char* c : {"cover_a.jpg", "cover_b.jpg", "cover_c.jpg", "cover_other.jpg"})
            write_file(root / "covers" / c, "jpg");
        write_file(dir.path() / "outside.txt", "keep");
    }
    // The input fields go in the order root, id, files, covers.
    DeleteLocalFilesInput asset(std::vector<std::string> files, std::vector<std::string> covers,
                                std::string id = kId) const {
        return {root.string(), std::move(id), std::move(files), std::move(covers)};
    }
    // The tree expected after kId's folder and covers a, b and c are gone: the other asset and its
    // cover stay. Folder entries end in "/".
    std::vector<std::string> untouched_rest() const {
        return {"assets/", "assets/other/", "assets/other/o.obj", "covers/",
                "covers/cover_other.jpg"};
    }
};

const std::string kFolder = std::string("assets/") + kId;

TEST(DeleteLocalFiles, RemovesFilesImagesAndTheFolder) {
    Library lib;
    // A file missing from the list still goes, because the whole asset folder is removed.
    write_file(lib.root / kFolder / "never_recorded.bin", "x");
    auto out = lib.asset({kFolder + "/m.fbx", kFolder + "/m_1.fbx"},
                         {"covers/cover_a.jpg", "covers/cover_b.jpg", "covers/cover_c.jpg"});
    ASSERT_TRUE(delete_local_files(out));
    EXPECT_EQ(tree(lib.root), lib.untouched_rest());
    EXPECT_TRUE(fs::exists(lib.dir.path() / "outside.txt"));
}

TEST(DeleteLocalFiles, PassesOverWhatCannotBeRemoved) {
    struct Case {
        std::string what;
        std::vector<std::string> files, covers;
    };
    // Every case must end with the same tree. Listed entries that cannot be removed are skipped,
    // and the folder removal takes whatever the list missed. A backslash is read as a separator,
    // so "covers\\cover_a.jpg" removes cover_a. Folders listed as files are not removed through
    // the list.
    const std::vector<Case> cases = {
        {"missing entries and duplicates",
         {kFolder + "/gone.fbx", kFolder + "/m.fbx", kFolder + "/m.fbx"},
         {"covers/cover_a.jpg", "covers/cover_a.jpg", "covers/cover_b.jpg", "covers/cover_c.jpg"}},
        {"backslashes",
         {kFolder + "\\m.fbx"},
         {"covers\\cover_a.jpg", "covers\\cover_b.jpg", "covers/cover_c.jpg"}},
        {"a folder listed as a file",
         {"assets", kFolder},
         {"covers/cover_a.jpg", "covers/cover_b.jpg", "covers/cover_c.jpg"}},
        {"paths that would leave the library",
         {"/" + (std::string("x")), "../outside.txt", "assets/../../outside.txt"},
         {"covers/cover_a.jpg", "covers/cover_b.jpg", "covers/cover_c.jpg",
          "covers\\..\\..\\outside.txt"}},
    };
    for (const Case& c : cases) {
        Library lib;
        ASSERT_TRUE(delete_local_files(lib.asset(c.files, c.covers))) << c.what;
        EXPECT_EQ(tree(lib.root), lib.untouched_rest()) << c.what;
        EXPECT_TRUE(fs::exists(lib.dir.path() / "outside.txt")) << c.what;
    }
}

// An absolute path is refused both in the lists and by the single-file command, even when it names
// an existing file.
TEST(DeleteLocalFiles, AbsolutePathOutsideTheLibraryIsNeverRemoved) {
    Library lib;
    const std::string outside = (lib.dir.path() / "outside.txt").string();
    ASSERT_TRUE(delete_local_files(lib.asset({outside}, {outside})));
    ASSERT_TRUE(delete_local_file({lib.root.string(), outside}));
    EXPECT_TRUE(fs::exists(outside));
}

// For "a/b" the folder assets/a/b exists and must survive. No id here removes any asset folder,
// and the covers folder is never removed.
TEST(DeleteLocalFiles, IdsThatAreNotOnePlainNameRemoveNoFolder) {
    for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
        Library lib;
        fs::create_directories(lib.root / "assets" / "a" / "b");
        ASSERT_TRUE(delete_local_files(lib.asset({}, {}, id))) << id;
        EXPECT_TRUE(fs::is_directory(lib.root / "assets" / "a" / "b")) << id;
        EXPECT_TRUE(fs::exists(lib.root / kFolder / "m.fbx")) << id;
        EXPECT_TRUE(fs::exists(lib.root / "covers")) << id;
    }
}

TEST(DeleteLocalFiles, EmptyListsRemoveOnlyTheFolder) {
    Library lib;
    ASSERT_TRUE(delete_local_files(lib.asset({}, {})));
    EXPECT_FALSE(fs::exists(lib.root / kFolder));
    EXPECT_TRUE(fs::exists(lib.root / "covers" / "cover_a.jpg"));
}

// Success when the folder is already gone, and when a regular file holds its name; that file is
// left in place. A root that does not exist is also success.
TEST(DeleteLocalFiles, FolderAlreadyGoneOrAFileIsSuccess) {
    Library lib;
    fs::remove_all(lib.root / kFolder);
    EXPECT_TRUE(delete_local_files(lib.asset({}, {})));
    write_file(lib.root / kFolder, "a file where the folder was");
    EXPECT_TRUE(delete_local_files(lib.asset({}, {})));
    EXPECT_TRUE(fs::is_regular_file(lib.root / kFolder));
    EXPECT_TRUE(delete_local_files({(lib.dir.path() / "absent").string(), kId, {"a"}, {"b"}}));
}

// The directory link, the file link and the nested real folders all go with the asset folder. The
// link targets outside the library keep their contents. A cover entry that is a link to a folder
// is removed as a link.
TEST(DeleteLocalFiles, LinksAreRemovedNeverFollowed) {
    Library lib;
    // Outside the library: a folder with a file, reached through links.
    fs::create_directories(lib.dir.path() / "elsewhere" / "sub");
    write_file(lib.dir.path() / "elsewhere" / "sub" / "precious.txt", "keep");
    fs::create_directory_symlink(lib.dir.path() / "elsewhere", lib.root / kFolder / "link_dir");
    fs::create_symlink(lib.dir.path() / "outside.txt", lib.root / kFolder / "link_file");
    fs::create_directories(lib.root / kFolder / "nested" / "deeper");
    write_file(lib.root / kFolder / "nested" / "deeper" / "f", "f");
    fs::create_symlink(lib.dir.path() / "elsewhere", lib.root / "covers" / "cover_link.jpg");

    ASSERT_TRUE(delete_local_files(lib.asset({}, {"covers/cover_link.jpg"})));
    EXPECT_FALSE(fs::exists(lib.root / kFolder));
    EXPECT_FALSE(fs::is_symlink(lib.root / "covers" / "cover_link.jpg"));
    EXPECT_TRUE(fs::exists(lib.dir.path() / "elsewhere" / "sub" / "precious.txt"));
    EXPECT_TRUE(fs::exists(lib.dir.path() / "outside.txt"));
}

// symlink_status is used because fs::exists would follow the link. The link itself must be gone
// while its target stays.
TEST(DeleteLocalFiles, AssetFolderThatIsALinkLosesOnlyTheLink) {
    Library lib;
    fs::create_directories(lib.dir.path() / "elsewhere");
    write_file(lib.dir.path() / "elsewhere" / "precious.txt", "keep");
    fs::create_directory_symlink(lib.dir.path() / "elsewhere", lib.root / "assets" / "linked");
    ASSERT_TRUE(delete_local_files(lib.asset({}, {}, "linked")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib.root / "assets" / "linked")));
    EXPECT_TRUE(fs::exists(lib.dir.path() / "elsewhere" / "precious.txt"));
}

TEST(DeleteLocalFiles, ReportsAFolderThatCannotBeRemovedCompletely) {
    Library lib;
    fs::create_directories(lib.root / kFolder / "locked");
    write_file(lib.root / kFolder / "locked" / "f", "f");
    // An immutable file cannot be removed, not even by root (the tests run
    // as root, so permission bits would not stop anything).
    testing::ImmutableGuard guard(lib.root / kFolder / "locked" / "f");
    if (!guard.ok()) GTEST_SKIP() << "the file system does not offer the immutable flag here";

    auto out = delete_local_files(lib.asset({kFolder + "/m.fbx"}, {"covers/cover_a.jpg"}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message,
              "No pude eliminar la carpeta completa del asset: Operation not permitted");
    // What could go went; the listed removals stand.
    EXPECT_FALSE(fs::exists(lib.root / kFolder / "m.fbx"));
    EXPECT_FALSE(fs::exists(lib.root / kFolder / "m_1.fbx"));
    EXPECT_FALSE(fs::exists(lib.root / "covers" / "cover_a.jpg"));
    EXPECT_TRUE(fs::exists(lib.root / kFolder / "locked" / "f"));
}

// A path is removed only when it names an existing file inside the root, so the tree shrinks by
// exactly one entry or by none. Folders, missing files, absolute paths, paths with "..", and the
// empty path remove nothing, and the call still succeeds.
TEST(DeleteLocalFile, RemovesOneFileAndNothingElse) {
    struct Case {
        std::string rel;
        bool removes;
    };
    const std::vector<Case> cases = {
        {"covers/cover_a.jpg", true},
        {"covers\\cover_a.jpg", true},
        {kFolder + "/m.fbx", true},
        {kFolder, false},
        {"assets", false},
        {"covers/absent.jpg", false},
        {"/covers/cover_a.jpg", false},
        {"../lib/covers/cover_a.jpg", false},
        {"", false},
    };
    for (const Case& c : cases) {
        Library lib;
        const auto before = tree(lib.root);
        ASSERT_TRUE(delete_local_file({lib.root.string(), c.rel})) << c.rel;
        const auto after = tree(lib.root);
        EXPECT_EQ(after.size() + (c.removes ? 1 : 0), before.size()) << c.rel;
    }
    TempDir dir;
    // A missing root is success for the single-file command too.
    EXPECT_TRUE(delete_local_file({(dir.path() / "absent").string(), "covers/x.jpg"}));
}

}  // namespace
}  // namespace kvo::commands
