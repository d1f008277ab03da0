/*
 * Tests the library folder helpers: creating assets/ and covers/ under an existing root, joining a
 * relative path onto a root, and accepting a name as an asset id. The folder tests build real
 * temporary trees and compare them with tree's full listing, so any extra or missing entry fails.
 * They cover missing roots, links, trailing slashes and files standing in the way. The join and id
 * tests are tables of inputs, each with its expected result.
 */
#include "library_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kvo/commands/commands.hpp"
#include "support.hpp"

namespace kvo::commands {
namespace {

using testing::TempDir;
using testing::tree;
using testing::write_file;

TEST(EnsureLibraryDirs, CreatesBothFoldersAndKeepsWhatIsThere) {
    TempDir dir;
    ASSERT_TRUE(ensure_library_dirs(dir.str()).has_value());
    // Folders appear in the listing with a trailing slash.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"assets/", "covers/"}));

    testing::fs::create_directories(dir.path() / "assets" / "a1");
    write_file(dir.path() / "assets" / "a1" / "m.fbx", "x");
    write_file(dir.path() / "covers" / "cover_1.jpg", "y");
    // Running again over filled folders succeeds and leaves their contents untouched.
    ASSERT_TRUE(ensure_library_dirs(dir.str()).has_value());
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"assets/", "assets/a1/", "assets/a1/m.fbx", "covers/",
                                        "covers/cover_1.jpg"}));
}

TEST(EnsureLibraryDirs, TrailingSlashGivesTheSameFolders) {
    TempDir dir;
    auto plain = ensure_dirs(dir.str());
    auto slashed = ensure_dirs(dir.str() + "/");
    ASSERT_TRUE(plain && slashed);
    // The trailing slash is dropped, so both calls give the root plus "/assets".
    EXPECT_EQ(plain->assets, dir.str() + "/assets");
    EXPECT_EQ(slashed->assets, plain->assets);
    EXPECT_EQ(slashed->covers, plain->covers);
}

TEST(EnsureLibraryDirs, MissingRootCreatesNothing) {
    TempDir dir;
    for (const std::string& root :
         {dir.str() + "/absent", dir.str() + "/absent/deeper", std::string()}) {
        auto result = ensure_library_dirs(root);
        ASSERT_FALSE(result) << root;
        EXPECT_EQ(result.error().message, "Root dir no existe");
    }
    EXPECT_TRUE(tree(dir.path()).empty());
}

TEST(EnsureLibraryDirs, BrokenLinkAsRootIsMissing) {
    TempDir dir;
    testing::fs::create_symlink(dir.path() / "nowhere", dir.path() / "root");
    auto result = ensure_library_dirs((dir.path() / "root").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Root dir no existe");
    // The link's target is not created either.
    EXPECT_FALSE(testing::fs::exists(dir.path() / "nowhere"));
}

TEST(EnsureLibraryDirs, LinkToAFolderAsRootWorks) {
    TempDir dir;
    testing::fs::create_directory(dir.path() / "real");
    testing::fs::create_directory_symlink(dir.path() / "real", dir.path() / "root");
    ASSERT_TRUE(ensure_library_dirs((dir.path() / "root").string()));
    // The folders are made through the link, inside its target.
    EXPECT_TRUE(testing::fs::is_directory(dir.path() / "real" / "covers"));
}

TEST(EnsureLibraryDirs, SystemMessageAloneWhenAFolderCannotBeMade) {
    TempDir dir;
    // A file for the root: its status reads fine, the folders cannot be made.
    write_file(dir.path() / "file", "x");
    auto as_file = ensure_library_dirs((dir.path() / "file").string());
    ASSERT_FALSE(as_file);
    // The message is the system text with no prefix.
    EXPECT_EQ(as_file.error().message, "Not a directory");

    // A file named covers: assets/ is made and stays.
    testing::fs::create_directory(dir.path() / "lib");
    write_file(dir.path() / "lib" / "covers", "x");
    auto blocked = ensure_library_dirs((dir.path() / "lib").string());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "File exists");
    // assets/ is made before covers/ fails, and it is not removed afterwards.
    EXPECT_TRUE(testing::fs::is_directory(dir.path() / "lib" / "assets"));
}

TEST(JoinRootRel, ResolvesInsideAndRefusesWhatCouldLeave) {
    struct Case {
        std::string root, rel;
        std::optional<std::string> expected;
    };
    // Backslashes become slashes, names that merely contain two dots are allowed, and nothing is
    // collapsed, trimmed or decoded. Absolute paths and any ".." component, with either separator,
    // give nullopt.
    const std::vector<Case> cases = {
        {"/lib", "covers/cover_a.jpg", "/lib/covers/cover_a.jpg"},
        {"/lib/", "covers/cover_a.jpg", "/lib/covers/cover_a.jpg"},
        {"/lib", "assets\\id\\m.fbx", "/lib/assets/id/m.fbx"},
        {"/lib", "assets/id/..m", "/lib/assets/id/..m"},
        {"/lib", "assets/id/m..", "/lib/assets/id/m.."},
        {"/lib", "a//b", "/lib/a//b"},          // not collapsed
        {"/lib", " a ", "/lib/ a "},            // not trimmed
        {"/lib", "%2e%2e/x", "/lib/%2e%2e/x"},  // not decoded
        {"/lib", "", "/lib/"},
        {"/lib", "/etc/passwd", std::nullopt},
        {"/lib", "\\etc\\passwd", std::nullopt},
        {"/lib", "..", std::nullopt},
        {"/lib", "../x", std::nullopt},
        {"/lib", "assets/../../x", std::nullopt},
        {"/lib", "assets\\..\\x", std::nullopt},
        {"/lib", "assets/..", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_root_rel(c.root, c.rel), c.expected) << c.root << " + " << c.rel;
}

TEST(AssetIdRule, OnlyOnePlainNameNamesAFolder) {
    // Empty names, ".", ".." and anything with either separator are refused. "..." and ".a" pass
    // because only the exact dot names are special.
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "/", "\\", "../x", "a/"})
        EXPECT_FALSE(is_plain_asset_id(id)) << id;
    for (const char* id : {"2f1c8a52-7d0b-4c6e-9a43-1b5f3f6a8e21", "a", "...", ".a", "a b", "ñ"})
        EXPECT_TRUE(is_plain_asset_id(id)) << id;
}

}  // namespace
}  // namespace kvo::commands
