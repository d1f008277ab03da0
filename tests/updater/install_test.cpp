/*
 * Exercises the updater's installation functions against a throwaway installation folder: finding
 * an installation, unpacking an archive into a new version tree, switching `current`, confirming,
 * restart paths, failed-version lookup, library checks and version-tree removal. Each test builds
 * a Fixture, which is a data/install root holding versions/0.1.7, a kvo-install marker and a
 * relative `current` link. It packs release trees into gzipped tar archives and installs them
 * through an open file descriptor. It then inspects `current`, `previous`, `confirmed` and any
 * dot-named leftovers in versions/. The cases cover refused archives, a held install lock, a full
 * disk, link texts pointing outside the installation, and a writer killed with SIGKILL at random
 * instants.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "support.hpp"
#include "kvo/updater/install.hpp"

namespace kvo::updater {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// A release tree of `version` whose every file says which release it belongs to.
std::vector<TarEntry> release_tree(const std::string& tag, const std::string& version,
                                   std::size_t filler_bytes = 1000) {
    // The kvo-version file holds the version plus a newline. Every other file carries the tag, so
    // files mixed from two releases show up. For example, tag "B" with 1000 filler bytes gives two
    // files of 1000 'B's. The tag must not be empty, because its first character is read.
    return {
        {.name = "kvo-version", .data = version + "\n"},
        {.name = "bin/", .type = '5', .mode = 0755},
        {.name = "bin/kvo-lumbrel", .data = "#!/bin/sh\necho " + tag + "\n", .mode = 0755},
        {.name = "share/kvo/a.bin", .data = std::string(filler_bytes, tag[0])},
        {.name = "share/kvo/b.bin", .data = std::string(filler_bytes, tag[0])},
        {.name = "share/kvo/tag", .data = tag},
    };
}

// Checks that `tree` holds exactly the files of release `tag`.
::testing::AssertionResult whole_release(const fs::path& tree, const std::string& tag,
                                         const std::string& version,
                                         std::size_t filler_bytes = 1000) {
    for (const TarEntry& e : release_tree(tag, version, filler_bytes)) {
        // Only entries of type '0' are compared, so the bin/ directory entry of type '5' is
        // skipped.
        if (e.type != '0') continue;
        // The path is read through `tree`, which may be the `current` link, so this checks
        // whatever release the link names at the moment of the read.
        if (test::read_file(tree / e.name) != e.data)
            return ::testing::AssertionFailure() << (tree / e.name) << " is not release " << tag;
    }
    return ::testing::AssertionSuccess();
}

// Each test gets a fresh temporary folder. The members are initialised in declaration order:
// `root` is built from `dir`, and `inst` is filled in by the constructor once the tree exists.
struct Fixture {
    test::TempDir dir{"kvo-install"};
    fs::path root = dir.path() / "data" / "install";
    Installation inst;

    Fixture() {
        fs::create_directories(root / "versions" / "0.1.7" / "bin");
        test::write_file(root / "kvo-install", "");
        test::write_file(root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel", "old");
        // The link text is relative, and tests compare the read_symlink text with strings such as
        // "versions/0.1.7".
        fs::create_directory_symlink("versions/0.1.7", root / "current");
        // The dereference relies on this layout being accepted: the kvo-install marker is present
        // and the program sits at versions/<version>/bin.
        inst = *find_installation(root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel");
    }

    fs::path archive(const std::string& name, const std::vector<TarEntry>& entries) {
        const fs::path p = dir.path() / name;
        test::write_file(p, test::gzip(test::make_tar(entries)));
        return p;
    }

    // install_archive takes a descriptor, not a path. The archive is opened read-only here and
    // closed after the call, whatever the result.
    Result<fs::path> install(const fs::path& archive, const std::string& version) {
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        Result<fs::path> r = install_archive(inst, fd, version);
        ::close(fd);
        return r;
    }

    std::string current() const { return fs::read_symlink(root / "current").string(); }

    // Entries in versions/ whose names start with "." are treated as the temporary state of an
    // install. Tests expect none to remain after a success or a refusal.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "versions"))
            if (e.path().filename().string().starts_with(".")) names.push_back(e.path().string());
        return names;
    }
};

// A program outside the installation, a system path, and a program in a version folder but not in
// its bin/ are all refused. Each message names the program.
TEST(Installation, OnlyACopyInstalledByTheInstallCommandQualifies) {
    Fixture f;
    EXPECT_EQ(f.inst.root, f.root);
    const fs::path build_tree = f.dir.path() / "build" / "release" / "src" / "kvo-lumbrel";
    for (const fs::path& program :
         {build_tree, fs::path("/usr/bin/kvo-lumbrel"),
          f.root / "versions" / "0.1.7" / "kvo-lumbrel"}) {
        Result<Installation> r = find_installation(program);
        ASSERT_FALSE(r) << program;
        EXPECT_NE(r.error().message.find("was not installed with the install command"),
                  std::string::npos);
        EXPECT_NE(r.error().message.find(program.string()), std::string::npos);
    }
    // Without the kvo-install marker, even the properly placed program no longer counts as
    // installed.
    fs::remove(f.root / "kvo-install");
    EXPECT_FALSE(find_installation(f.root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel"));
}

TEST(Installation, SwitchesToTheNewTreeAndKeepsThePreviousUntilTheNewOneStarted) {
    Fixture f;
    Result<fs::path> tree = f.install(f.archive("r.tar.gz", release_tree("B", "0.2.0")), "0.2.0");
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(f.current(), "versions/0.2.0");
    EXPECT_EQ(current_version(f.inst), "0.2.0");
    EXPECT_TRUE(whole_release(f.root / "current", "B", "0.2.0"));
    // With no launch file, the restart target is the program reached through `current`.
    EXPECT_EQ(restart_program(f.inst), f.root / "current" / "bin" / "kvo-lumbrel");
    // An owner-executable `launch` file at the root takes precedence as the restart target.
    test::write_file(f.root / "launch", "#!/bin/sh\n");
    fs::permissions(f.root / "launch", fs::perms::owner_all);
    EXPECT_EQ(restart_program(f.inst), f.root / "launch");
    // The switch keeps the old tree reachable through `previous` until the new version confirms.
    EXPECT_EQ(fs::read_symlink(f.root / "previous"), "versions/0.1.7");
    EXPECT_TRUE(f.leftovers().empty());

    // The old process confirming must change nothing: it is not current.
    confirm_version(f.inst);
    EXPECT_TRUE(fs::exists(f.root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel"));
    EXPECT_FALSE(fs::exists(f.root / "confirmed"));

    // The new version, once confirmed, removes the previous one.
    Installation started = *find_installation(f.root / "versions" / "0.2.0" / "bin" / "kvo-lumbrel");
    confirm_version(started);
    EXPECT_EQ(test::read_file(f.root / "confirmed"), "0.2.0\n");
    EXPECT_FALSE(fs::exists(f.root / "versions" / "0.1.7"));
    EXPECT_FALSE(fs::is_symlink(f.root / "previous"));
    EXPECT_TRUE(whole_release(f.root / "current", "B", "0.2.0"));
}

TEST(Installation, AProgramWhoseLibrariesAreMissingIsRefusedBeforeTheSwitch) {
    Fixture f;
    std::vector<TarEntry> entries = release_tree("B", "0.2.0");
    for (TarEntry& e : entries)
        if (e.name == "bin/kvo-lumbrel") e.data = test::read_file(KVO_NEEDS_ABSENT);
    Result<fs::path> r = f.install(f.archive("r.tar.gz", entries), "0.2.0");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("libkvo_test_absent.so"), std::string::npos)
        << r.error().message;
    // The refusal is a single line of text.
    EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
    EXPECT_EQ(f.current(), "versions/0.1.7");
    EXPECT_FALSE(fs::exists(f.root / "previous"));
    EXPECT_FALSE(fs::exists(f.root / "versions" / "0.2.0"));
    EXPECT_TRUE(f.leftovers().empty());

    // A program that is not even a dynamic executable has nothing missing.
    EXPECT_TRUE(check_libraries(f.root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel"));
}

TEST(Installation, AVersionTheLauncherRecordedAsFailedIsKnown) {
    Fixture f;
    // When there is no failed-versions file, no version counts as failed.
    EXPECT_FALSE(failed_version(f.inst, "0.2.0"));
    test::write_file(f.root / "failed-versions", "0.1.9\n0.2.0\n");
    EXPECT_TRUE(failed_version(f.inst, "0.2.0"));
    EXPECT_TRUE(failed_version(f.inst, "0.1.9"));
    // Only whole lines match. A prefix ("0.2"), a trailing newline, the empty string and a
    // two-line text are all refused.
    for (const char* other : {"0.2.1", "0.2", "0.2.0\n", "", "0.1.9\n0.2.0"})
        EXPECT_FALSE(failed_version(f.inst, other)) << other;
}

// Only versions/<a valid version>, a real folder inside the installation,
// is ever removed; every other link text leaves everything in place.
TEST(Installation, VersionTreesAreRemovedOnlyInsideTheVersionsFolder) {
    // `link` is the text handed to remove_version_tree, and `removed` is both its expected result
    // and whether versions/0.1.5 must be gone afterwards.
    struct Case {
        const char* name;
        std::string link;  // {outside} and {root} stand for those folders
        bool removed;
    };
    const std::vector<Case> cases = {
        {"a version's folder", "versions/0.1.5", true},
        {"an absolute path outside", "{outside}", false},
        {"an absolute path to the version", "{root}/versions/0.1.5", false},
        {"a parent folder", "../x", false},
        {"out of the versions folder", "versions/../../x", false},
        {"the versions folder itself", "versions", false},
        {"a trailing slash", "versions/0.1.5/", false},
        {"a dot first", "./versions/0.1.5", false},
        {"a folder inside a version", "versions/0.1.5/bin", false},
        {"a name that is no version", "versions/latest", false},
        {"a linked version entry", "versions/0.1.6", false},
        {"the install folder", ".", false},
        {"empty", "", false},
    };
    // Every case starts from a fresh tree: a real versions/0.1.5, a versions/0.1.6 that links to
    // the outside folder, and an outside file that must always survive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("kvo-remove-tree");
        const fs::path root = dir.path() / "install";
        const fs::path outside = dir.path() / "x";
        fs::create_directories(root / "versions" / "0.1.5" / "bin");
        fs::create_directories(outside / "keep");
        test::write_file(root / "versions" / "0.1.5" / "bin" / "kvo-lumbrel", "v");
        test::write_file(outside / "keep" / "file", "mine");
        fs::create_directory_symlink(outside, root / "versions" / "0.1.6");
        std::string link = c.link;
        if (link == "{outside}") link = outside.string();
        // substr(6) drops the six characters of "{root}". For example, "{root}/versions/0.1.5"
        // becomes the absolute root path followed by "/versions/0.1.5".
        if (link.starts_with("{root}")) link = root.string() + link.substr(6);

        // Only the first case, "versions/0.1.5", is expected to return true and delete anything.
        EXPECT_EQ(remove_version_tree(root, link), c.removed);
        EXPECT_EQ(test::read_file(outside / "keep" / "file"), "mine");
        EXPECT_TRUE(fs::is_symlink(root / "versions" / "0.1.6"));
        EXPECT_EQ(fs::exists(root / "versions" / "0.1.5"), !c.removed);
    }

    // A versions folder that is itself a link leads nowhere either.
    test::TempDir dir("kvo-remove-tree-link");
    const fs::path root = dir.path() / "install";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere / "0.1.5");
    test::write_file(elsewhere / "0.1.5" / "file", "mine");
    fs::create_directories(root);
    // The versions folder itself is replaced by a link, so "versions/0.1.5" would lead into
    // `elsewhere`.
    fs::create_directory_symlink(elsewhere, root / "versions");
    EXPECT_FALSE(remove_version_tree(root, "versions/0.1.5"));
    EXPECT_EQ(test::read_file(elsewhere / "0.1.5" / "file"), "mine");
}

// `previous` (or an older one) pointing outside the installation: neither
// the confirmation nor the next install removes what it names.
TEST(Installation, LinksOutOfTheInstallationAreNeverFollowedToDelete) {
    // Both code paths that delete an older tree are run: the switch done by install_archive and
    // the confirmation done by confirm_version.
    for (const bool by_install : {false, true}) {
        SCOPED_TRACE(by_install ? "install_archive" : "confirm_version");
        Fixture f;
        const fs::path outside = f.dir.path() / "precious";
        fs::create_directories(outside / "sub");
        test::write_file(outside / "sub" / "file", "mine");
        fs::create_directory_symlink(f.dir.path() / "precious", f.root / "versions" / "0.1.6");
        // There are three link texts. The first is absolute and outside. The second climbs out
        // with "..". The third is versions/0.1.6, an entry that is itself a link out.
        for (const std::string& link :
             {outside.string(), std::string("../../precious"), std::string("versions/0.1.6")}) {
            SCOPED_TRACE(link);
            fs::remove(f.root / "previous");
            fs::create_directory_symlink(link, f.root / "previous");
            if (by_install) {
                // previous is older than current: the switch drops it.
                fs::remove(f.root / "current");
                fs::create_directory_symlink("versions/0.1.7", f.root / "current");
                ASSERT_TRUE(f.install(f.archive("r.tar.gz", release_tree("B", "0.2.0")), "0.2.0"));
                EXPECT_EQ(fs::read_symlink(f.root / "previous"), "versions/0.1.7");
            } else {
                // The fixture's Installation is current here, so confirming drops `previous`. Only
                // the link may go, never what it names.
                confirm_version(f.inst);
                EXPECT_FALSE(fs::is_symlink(f.root / "previous"));
            }
            EXPECT_EQ(test::read_file(outside / "sub" / "file"), "mine");
            EXPECT_TRUE(fs::exists(f.root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel"));
        }
    }
}

TEST(Installation, ARefusedArchiveLeavesTheRunningVersionCurrentAndNoDebris) {
    Fixture f;
    std::vector<TarEntry> no_program = release_tree("B", "0.2.0");
    // Entry 2 is bin/kvo-lumbrel, so this archive has no program.
    no_program.erase(no_program.begin() + 2);
    std::vector<TarEntry> escaping = release_tree("B", "0.2.0");
    // This name climbs out of whatever folder the tree is unpacked into.
    escaping.push_back({.name = "../../escape", .data = "x"});
    // A correctly signed older release offered under a newer version: its
    // own version file gives it away.
    const std::vector<TarEntry> older = release_tree("B", "0.1.5");
    std::vector<TarEntry> no_version = release_tree("B", "0.2.0");
    // Entry 0 is kvo-version.
    no_version.erase(no_version.begin());
    std::vector<TarEntry> version_link = release_tree("B", "0.2.0");
    // kvo-version becomes a symbolic link (type '2') to another file in the tree. It counts as no
    // version file at all.
    version_link[0] = {.name = "kvo-version", .type = '2', .link = "share/kvo/tag"};
    const std::tuple<const char*, std::vector<TarEntry>, const char*> cases[] = {
        {"no-program", no_program, "no program"},
        {"escaping", escaping, "leaves the tree"},
        {"older", older, "kvo-version file names \"0.1.5\", not 0.2.0"},
        {"no-version", no_version, "no kvo-version file"},
        {"version-link", version_link, "no kvo-version file"},
    };
    for (const auto& [name, entries, why] : cases) {
        // Each case writes its own archive file, but they all install under version 0.2.0.
        Result<fs::path> r = f.install(f.archive(std::string(name) + ".tar.gz", entries), "0.2.0");
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message.find(why), std::string::npos) << r.error().message;
        EXPECT_EQ(f.current(), "versions/0.1.7");
        EXPECT_FALSE(fs::exists(f.root / "versions" / "0.2.0"));
        EXPECT_TRUE(f.leftovers().empty());
    }
    // After all the cases, nothing has been written to data/escape by the climbing entry.
    EXPECT_FALSE(fs::exists(f.dir.path() / "data" / "escape"));
}

// A release labelled with a version the program is not keeps being offered;
// installing it again must not pass for an install that did something.
TEST(Installation, TheCurrentVersionAgainIsRefusedAndChangesNothing) {
    Fixture f;
    const fs::path archive = f.archive("r.tar.gz", release_tree("B", "0.2.0"));
    ASSERT_TRUE(f.install(archive, "0.2.0"));
    Result<fs::path> again = f.install(archive, "0.2.0");
    // The archive is byte-for-byte the one already installed. It must be refused, not reported as
    // a second success.
    ASSERT_FALSE(again) << "installed the current version a second time";
    EXPECT_NE(again.error().message.find("already the current version"), std::string::npos)
        << again.error().message;
    EXPECT_EQ(f.current(), "versions/0.2.0");
    // `previous` still names 0.1.7. A second switch would have made it name 0.2.0.
    EXPECT_EQ(fs::read_symlink(f.root / "previous"), "versions/0.1.7");
    EXPECT_TRUE(whole_release(f.root / "current", "B", "0.2.0"));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(Installation, OneInstallAtATime) {
    Fixture f;
    // The lock file lives at the installation root, not in versions/, so it never counts as a
    // leftover.
    const int held = ::open((f.root / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The lock stays held until install_archive returns. The install must report the conflict
    // rather than wait, or the test would hang.
    Result<fs::path> r = f.install(f.archive("r.tar.gz", release_tree("B", "0.2.0")), "0.2.0");
    ::close(held);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("another install"), std::string::npos);
    EXPECT_EQ(f.current(), "versions/0.1.7");
}

// A small file system of its own, mounted for the test's lifetime.
class SmallDisk {
  public:
    // Mounting tmpfs needs privileges. `mounted_` records whether it worked, so callers can skip
    // instead of failing.
    SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        // A lazy detach still unmounts if something is left open below `at_`.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(Installation, AFullDiskWhileUnpackingInstallsNothing) {
    test::TempDir dir("kvo-install-full");
    SmallDisk disk(dir.path() / "disk", "1m");
    // Without the mount, the installation would sit on the ordinary disk and the size limit would
    // not apply.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    const fs::path root = dir.path() / "disk" / "install";
    fs::create_directories(root / "versions" / "0.1.7" / "bin");
    test::write_file(root / "kvo-install", "");
    test::write_file(root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel", "old");
    fs::create_directory_symlink("versions/0.1.7", root / "current");
    const Installation inst = *find_installation(root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel");

    // The archive itself lies elsewhere; its tree does not fit.
    const fs::path archive = dir.path() / "big.tar.gz";
    // Two filler files of 700 KiB each make a tree of about 1.4 MiB, which cannot fit in the 1 MiB
    // file system. The archive is written outside that mount, so only the unpacking runs out of
    // space.
    test::write_file(archive, test::gzip(test::make_tar(release_tree("B", "0.2.0", 700 * 1024))));
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    Result<fs::path> r = install_archive(inst, fd, "0.2.0");
    ::close(fd);
    ASSERT_FALSE(r);
    // "No space left" is the text of ENOSPC, which the error message is expected to carry.
    EXPECT_NE(r.error().message.find("No space left"), std::string::npos) << r.error().message;
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.7");
    // After the refusal, versions/ holds only 0.1.7: no partial 0.2.0 tree and no dot-named
    // temporary folder.
    for (const auto& e : fs::directory_iterator(root / "versions"))
        EXPECT_EQ(e.path().filename(), "0.1.7") << "left behind: " << e.path();
}

// A writer that installs release after release is killed with SIGKILL at
// random instants; each time, `current` must name a whole release — the one
// before or the one being installed — and the next install must succeed.
TEST(Installation, SigkillAtAnyInstantLeavesAWholeVersionCurrent) {
    Fixture f;
    // 2 << 20 is 2 MiB per filler file, about 4 MiB per tree, so an install takes long enough that
    // many kills land mid-unpack.
    constexpr std::size_t kFiller = 2 << 20;  // long enough to be killed mid-unpack
    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 rng(20261216);
    // `next` is the number of the first version the next writer installs. Starting past the last
    // seen current keeps the writer from offering the current version again, which would be
    // refused and make it exit with status 3.
    int next = 1;
    int states_seen_new = 0;
    for (int round = 0; round < 24; ++round) {
        const int first = next;
        // After the fork, the child has its own copy of the Fixture. It rewrites writer.tar.gz and
        // installs 1.0.first, 1.0.first+1 and so on until it is killed.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = first;; ++i) {
                // Each archive names its own version.
                const std::string version = "1.0." + std::to_string(i);
                const fs::path archive =
                    f.archive("writer.tar.gz", release_tree(i % 2 ? "O" : "E", version, kFiller));
                const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
                // Any failed install ends the child with status 3. The parent can then tell that
                // from a kill.
                if (!install_archive(f.inst, fd, version)) ::_exit(3);
                ::close(fd);
            }
        }
        // Every fourth round lets the writer finish one install first, so
        // that new versions are seen however slow the machine is.
        if (round % 4 == 3) {
            const std::string before = f.current();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (f.current() == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The kill comes after a random delay of 0 to 119,999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 120'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

        const std::string current = f.current();
        if (current == "versions/0.1.7") {
            // The original tree is only whole if its program still reads "old".
            EXPECT_EQ(test::read_file(f.root / "current" / "bin" / "kvo-lumbrel"), "old");
            continue;
        }
        ASSERT_TRUE(current.starts_with("versions/1.0.")) << current;
        const int n = std::stoi(current.substr(std::string("versions/1.0.").size()));
        // first - 1 is the version current before this round's writer started. `current` must
        // never go back below it.
        EXPECT_GE(n, first - 1);
        // The tag is chosen by the same parity rule the writer used. For example, version 1.0.5
        // must hold "O" files of kFiller bytes.
        EXPECT_TRUE(whole_release(f.root / "current", n % 2 ? "O" : "E",
                                  current.substr(std::string("versions/").size()), kFiller))
            << current;
        ++states_seen_new;
        next = n + 1;
    }
    // Leftovers of killed installs go at the next start of the current version.
    Installation started =
        *find_installation(fs::canonical(f.root / "current") / "bin" / "kvo-lumbrel");
    confirm_version(started);
    EXPECT_TRUE(f.leftovers().empty());
    // The waiting rounds make at least one new version very likely to be seen, even on a slow
    // machine.
    EXPECT_GT(states_seen_new, 0);
}

}  // namespace
}  // namespace kvo::updater
