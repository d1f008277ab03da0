// The walk of a real folder holding every kind of entry a collection on disk
// may hold: special files, links of every sort, names that are not UTF-8,
// the library itself.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kvo/import/plan.hpp"
#include "test_support/put_file.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::import {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path) { kvo::test::put_file(path, "x"); }

// Keeps the walk's own order, so a comparison checks the order of the taken files as well as which
// files were taken.
std::vector<std::string> rels(const Walk& walk) {
    std::vector<std::string> out;
    for (const auto& f : walk.files) out.push_back(f.rel);
    return out;
}

// A map sorts by relative path, so the comparison ignores the order problems were found in; a
// repeated path would keep only its last reason.
std::map<std::string, std::string> problems(const Walk& walk) {
    std::map<std::string, std::string> out;
    for (const auto& p : walk.problems) out[p.rel] = p.reason;
    return out;
}

// The folder mixes regular files with a FIFO, a socket, seven links of different kinds and a name
// that is not UTF-8, so one walk covers every reason an entry can be left out.
TEST(FolderWalk, TakesRegularFilesInNameOrderAndNamesEveryEntryItLeavesOut) {
    kvo::test::TempDir tmp("kvo-import-walk");
    const fs::path top = tmp.path() / "Kits";
    const fs::path outside = tmp.path() / "elsewhere";
    // The target must exist, so that out-file is reported as leading outside rather than as
    // broken.
    put(outside / "secret.txt");
    // Five bytes, unlike the one-byte files put writes, so the size check below can tell this
    // entry apart.
    kvo::test::put_file(top / "a-b.txt", "12345");
    put(top / "a" / "z.obj");
    put(top / "a" / "Textures" / "t.png");
    // The 0xFF byte makes the name invalid UTF-8; the file is still taken, and it is also listed
    // among the problems.
    put(top / "bad\xff.png");
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
    {
        // Binding a Unix socket to a path creates a socket entry on disk, and that entry stays
        // after the descriptor is closed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (top / "sock").string();
        // The address is zero-initialised, so a path strictly shorter than sun_path keeps a
        // terminating zero after the copy.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        path.copy(addr.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    fs::create_symlink(outside / "secret.txt", top / "out-file");
    fs::create_symlink(outside, top / "out-dir");
    // Points back at top, an ancestor of the link, so following it would walk the same tree again
    // and again.
    fs::create_symlink(top, top / "a" / "loop");
    fs::create_symlink(top / "self", top / "self");
    fs::create_symlink(top / "missing", top / "dangling");
    // Leads to a folder inside top that the walk already reaches under its own name.
    fs::create_symlink(top / "a", top / "a-again");
    // A link to a file inside the folder is taken, under the link's name, z-link.obj.
    fs::create_symlink(top / "a" / "z.obj", top / "z-link.obj");

    // The library path lies beside top, not inside it, so no library is skipped here.
    const auto walk = walk_folder(top.string(), (tmp.path() / "Library").string());
    ASSERT_TRUE(walk) << walk.error().message;
    EXPECT_EQ(walk->folder, fs::canonical(top).string());
    EXPECT_EQ(walk->folder_name, "Kits");
    // Names are ordered one path component at a time: "a" sorts before "a-b.txt", so everything
    // under a/ comes first, and "Textures" sorts before "z.obj" because 'T' sorts before 'z'.
    EXPECT_EQ(rels(*walk), (std::vector<std::string>{"a/Textures/t.png", "a/z.obj", "a-b.txt", "bad\xff.png",
                                                      "z-link.obj"}));
    // Index 2 is a-b.txt in the order above.
    EXPECT_EQ(walk->files[2].size, 5u);
    EXPECT_EQ(problems(*walk), (std::map<std::string, std::string>{
                                   {"a/loop", "link loop (not followed)"},
                                   {"a-again", "link to a folder (not followed: the folder is walked where it is)"},
                                   {"bad\xff.png", "name is not UTF-8: stored as \"file\""},
                                   {"dangling", "broken link (not followed)"},
                                   {"out-dir", "link leads outside the folder (not followed)"},
                                   {"out-file", "link leads outside the folder (not followed)"},
                                   {"pipe", "not a regular file (a FIFO)"},
                                   {"self", "link loop (not followed)"},
                                   {"sock", "not a regular file (a socket)"},
                               }));
    EXPECT_FALSE(walk->skipped_library);
}

TEST(FolderWalk, TheLibraryIsNeverImportedIntoItself) {
    kvo::test::TempDir tmp("kvo-import-walk");
    const fs::path library = tmp.path() / "Collection" / "Library";
    put(library / "assets" / "x" / "a.png");
    put(tmp.path() / "Collection" / "b.png");

    for (const fs::path& folder : {library, library / "assets", library / "assets" / "x"}) {
        // The trailing slash must not change the outcome, so the library is matched regardless of
        // a final separator.
        const auto walk = walk_folder(folder.string(), library.string() + "/");
        ASSERT_FALSE(walk) << folder;
        EXPECT_EQ(walk.error().message, "No se puede importar la carpeta de la biblioteca ni una carpeta dentro de ella");
    }
    // Named through a link, the library is still itself.
    fs::create_symlink(library, tmp.path() / "lib-link");
    // The link resolves to the library, so it is refused like the library named directly.
    EXPECT_FALSE(walk_folder((tmp.path() / "lib-link").string(), library.string()));

    // Walking the library's parent succeeds: the library is left out, its a.png is not listed, and
    // its name is reported.
    const auto around = walk_folder((tmp.path() / "Collection").string(), library.string());
    ASSERT_TRUE(around) << around.error().message;
    EXPECT_EQ(rels(*around), std::vector<std::string>{"b.png"});
    EXPECT_EQ(around->skipped_library, "Library");
}

TEST(FolderWalk, AFolderThatIsNotThereIsRefused) {
    kvo::test::TempDir tmp("kvo-import-walk");
    put(tmp.path() / "file.txt");
    // A missing path, a regular file and a string holding a NUL byte (the count constructor keeps
    // all three characters) all get the same refusal.
    for (const std::string& folder : {(tmp.path() / "missing").string(), (tmp.path() / "file.txt").string(),
                                     std::string("a\0b", 3)}) {
        const auto walk = walk_folder(folder, "");
        ASSERT_FALSE(walk);
        EXPECT_EQ(walk.error().message, "La carpeta seleccionada no existe");
    }
}

TEST(FolderWalk, AnUnreadableFolderIsListedAndTheRestWalked) {
    // Root ignores permission bits, so the locked folder would be read and the test could not
    // check anything.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    kvo::test::TempDir tmp("kvo-import-walk");
    put(tmp.path() / "top" / "locked" / "a.png");
    put(tmp.path() / "top" / "open" / "b.png");
    // Permissions are restored straight after the walk, before any assertion, so the temporary
    // folder can still be removed if an assertion fails.
    fs::permissions(tmp.path() / "top" / "locked", fs::perms::none);
    const auto walk = walk_folder((tmp.path() / "top").string(), "");
    fs::permissions(tmp.path() / "top" / "locked", fs::perms::owner_all);
    ASSERT_TRUE(walk);
    EXPECT_EQ(rels(*walk), std::vector<std::string>{"open/b.png"});
    // Only the locked folder is named; the a.png inside it is never seen.
    ASSERT_EQ(walk->problems.size(), 1u);
    EXPECT_EQ(walk->problems[0].rel, "locked");
}

TEST(FolderWalk, ADeepTreeHoldsOneDescriptorAtATime) {
    kvo::test::TempDir tmp("kvo-import-walk");
    fs::path deep = tmp.path() / "top";
    // Three hundred nested folders named "d".
    for (int i = 0; i < 300; ++i) deep /= "d";
    put(deep / "leaf.png");
    const auto walk = walk_folder((tmp.path() / "top").string(), "");
    ASSERT_TRUE(walk);
    ASSERT_EQ(walk->files.size(), 1u);
    // Each level adds "d/" to the relative path: 300 × 2 + 8 = 608 characters.
    EXPECT_EQ(walk->files[0].rel.size(), 300 * 2 + std::string("leaf.png").size());
}

}  // namespace
}  // namespace kvo::import
