/*
 * Checks the low-level file helpers make_dirs, remove_tree, write_all and UniqueFd against a real
 * file system. Each helper returns an errno-style int, zero on success, and the tests compare it
 * with exact errno values. Each test works inside its own TempDir.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kvo/base/files.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(MakeDirs, MakesTheMissingParentsAndAcceptsWhatExists) {
    test::TempDir dir("kvo-make-dirs");
    const fs::path deep = dir.path() / "a" / "b" / "c";
    // make_dirs creates every missing level down to c in one call and returns 0; 0755 is the mode
    // passed for the new folders.
    EXPECT_EQ(make_dirs(deep.string(), 0755), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(make_dirs(deep.string(), 0755), 0);  // again: already there
    // A trailing separator and a symbolic link to a folder both count as a folder that already
    // exists, so 0 again.
    EXPECT_EQ(make_dirs(deep.string() + "/", 0755), 0);
    fs::create_directory_symlink(deep, dir.path() / "link");
    EXPECT_EQ(make_dirs((dir.path() / "link").string(), 0755), 0);  // a link to a folder
}

TEST(MakeDirs, FailsWithTheErrnoOfWhatIsInTheWay) {
    test::TempDir dir("kvo-make-dirs-fail");
    std::ofstream(dir.path() / "file") << "x";
    // A plain file where the folder should be gives EEXIST; asking for a folder below that file
    // gives ENOTDIR, and the optional out-parameter receives the full path that was asked for.
    EXPECT_EQ(make_dirs((dir.path() / "file").string(), 0755), EEXIST);
    std::string failed;
    EXPECT_EQ(make_dirs((dir.path() / "file" / "sub").string(), 0755, &failed), ENOTDIR);
    EXPECT_EQ(failed, (dir.path() / "file" / "sub").string());
    // The path holds an embedded NUL; make_dirs answers ENOENT and does not create the part before
    // the NUL, so no folder named n appears.
    const std::string with_nul = (dir.path() / "n").string() + "\0/x"s;
    EXPECT_EQ(make_dirs(with_nul, 0755), ENOENT);
    EXPECT_FALSE(fs::exists(dir.path() / "n"));
    EXPECT_EQ(make_dirs("", 0755), ENOENT);
}

TEST(RemoveTree, RemovesEverythingBelowButNeverFollowsALink) {
    test::TempDir dir("kvo-remove-tree");
    const fs::path keep = dir.path() / "keep";
    fs::create_directories(keep);
    std::ofstream(keep / "kept") << "x";
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    std::ofstream(tree / "a" / "b" / "f") << "x";
    // The link inside the tree points at keep: remove_tree must delete the link itself and leave
    // keep and its file alone.
    fs::create_directory_symlink(keep, tree / "a" / "link");
    EXPECT_EQ(remove_tree(tree.string()), 0);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(keep / "kept"));
    // Removing a tree that is already gone still returns 0.
    EXPECT_EQ(remove_tree(tree.string()), 0);  // already gone
}

TEST(WriteAll, WritesEveryByteAndReportsTheError) {
    test::TempDir dir("kvo-write-all");
    // 3 << 20 is 3,145,728 bytes; the file size checked afterwards must match it exactly.
    const std::string bytes(3 << 20, 'k');
    {
        UniqueFd fd(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(write_all(fd.get(), bytes.data(), bytes.size()), 0);
        // close_reporting hands back close's own result and leaves the UniqueFd invalid.
        EXPECT_EQ(fd.close_reporting(), 0);
        EXPECT_FALSE(fd.valid());
    }
    EXPECT_EQ(fs::file_size(dir.path() / "out"), bytes.size());
    UniqueFd read_only(::open((dir.path() / "out").c_str(), O_RDONLY | O_CLOEXEC));
    // A descriptor opened read-only makes write_all report EBADF instead of writing.
    EXPECT_EQ(write_all(read_only.get(), "x", 1), EBADF);
}

}  // namespace
}  // namespace kvo
