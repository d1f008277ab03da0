// The install command (scripts/install.sh) and the launcher it writes, run
// for real: install folders whose names hold shell and menu-entry
// characters, archive modes, the updater's lock, and the launcher's
// fall-back to the previous version when a new one fails to start.

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Path of the install script in the source tree; every case runs it with bash.
const fs::path kInstall = fs::path(KVO_SOURCE_DIR) / "scripts" / "install.sh";

// A release whose program records each start in $HOME/started-<version>:
// its $0, then one line per argument; `then` is the rest of its script.
std::string release_archive(const std::string& version, const std::string& then = "exit 0",
                            std::vector<TarEntry> extra = {}) {
    // The program writes $0 and each argument on its own line into started-<version>, then runs
    // `then`. Tar type '5' marks the folder entries.
    std::vector<TarEntry> entries = {
        {.name = "bin/", .type = '5', .mode = 0755},
        {.name = "bin/kvo-lumbrel",
         .data = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$HOME/started-" + version + "\"\n" +
                 then + "\n",
         .mode = 0755},
        {.name = "kvo-version", .data = version + "\n"},
        {.name = "share/", .type = '5', .mode = 0755},
        {.name = "share/applications/", .type = '5', .mode = 0755},
        {.name = "share/applications/com.brackwell.kvo.desktop",
         .data = "[Desktop Entry]\nType=Application\nName=KVO\nExec=kvo-lumbrel\n"
                 "Icon=com.brackwell.kvo\n"},
    };
    // Extra entries come after the standard ones, so a case can add files or odd entry types to an
    // otherwise complete release.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return gzip(make_tar(entries));
}

// A home folder inside a fresh temporary folder. root and launcher are the paths the cases expect
// the installer to use under it, so they can be inspected directly.
struct Home {
    TempDir dir{"kvo-install-cmd"};
    fs::path home;
    fs::path root;
    fs::path launcher;

    // The name becomes the last component of home, which puts awkward characters into every
    // installed path.
    explicit Home(const std::string& name = "home") {
        home = dir.path() / name;
        fs::create_directories(home);
        root = home / ".local" / "share" / "com.brackwell.kvo" / "install";
        launcher = home / ".local" / "bin" / "kvo-lumbrel";
    }
    std::vector<std::string> env() const {
        // XDG_DATA_HOME points at the same .local/share that root and the menu-entry path are
        // built on.
        return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local" / "share").string()};
    }
    int install(const std::string& archive_bytes, std::string* output = nullptr) {
        const fs::path archive = dir.path() / "release.tar.gz";
        // The archive lies outside home and is overwritten by each install call.
        write_file(archive, archive_bytes);
        std::string out;
        // A non-zero exit is recorded as a failure, but the status is still returned so callers
        // can skip or assert.
        const int rc = run_args({"bash", kInstall.string(), archive.string()}, env(), &out);
        if (output) *output = out;
        if (rc != 0) ADD_FAILURE() << "install.sh: " << out;
        return rc;
    }
    int launch(std::string* output = nullptr) {
        // Two arguments, one holding a space, show whether the launcher passes arguments through
        // without re-splitting them.
        return run_args({launcher.string(), "one", "two words"}, env(), output);
    }
    // The link target is relative, for example versions/0.2.0, and the cases compare it in that
    // form.
    std::string current() const { return fs::read_symlink(root / "current").string(); }
};

// The command that a desktop opens for the entry: the Exec value as GLib
// reads it (string escapes), split as a shell would, field codes expanded.
std::vector<std::string> desktop_command(const fs::path& entry) {
    // Returns an empty vector when the file cannot be loaded or the Exec value cannot be read or
    // split, so a comparison against the launcher path then fails.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** parts = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &parts, nullptr)) {
            for (gchar** p = parts; *p; ++p) {
                std::string arg = *p;
                // Each %% becomes one %. Searching again from at+1 skips the % that was kept, so
                // "%%%%" becomes "%%".
                for (std::size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
                    arg.erase(at, 1);
                argv.push_back(arg);
            }
            g_strfreev(parts);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return argv;
}

TEST(InstallCommand, FolderNamesReachTheLauncherAndTheMenuEntryUnchanged) {
    // The names hold spaces, quotes, $, backticks, ;, &, |, %, a backslash and a command
    // substitution. The last name would create $HOME/pwned if the shell evaluated the path.
    for (const char* name : {"with space", "my $USER dir", "it's", "say \"hi\"", "a&b|c",
                             "back`tick`", "semi;colon (x)", "50% \\ off",
                             "$(touch \"$HOME/pwned\")"}) {
        SCOPED_TRACE(name);
        Home h(name);
        // install() has already reported the failure, so the other checks are skipped for this
        // name.
        if (h.install(release_archive("0.2.0")) != 0) continue;

        std::string out;
        EXPECT_EQ(h.launch(&out), 0) << out;
        // The $0 line shows the launcher ran the versioned program by its full path, and the two
        // argument lines show the arguments arrived intact.
        EXPECT_EQ(read_file(h.home / "started-0.2.0"),
                  (h.root / "versions" / "0.2.0" / "bin" / "kvo-lumbrel").string() + "\none\ntwo words\n");
        EXPECT_FALSE(fs::exists(h.home / "pwned"));

        const fs::path entry = h.home / ".local" / "share" / "applications" / "com.brackwell.kvo.desktop";
        // The menu entry must yield exactly one word, the launcher path, whatever the folder name
        // holds.
        EXPECT_EQ(desktop_command(entry), std::vector<std::string>{h.launcher.string()})
            << read_file(entry);
    }
}

TEST(InstallCommand, TheArchivesModesAreNotKept) {
    Home h;
    // The archive asks for set-uid, set-gid, sticky and world-writable modes.
    ASSERT_EQ(h.install(release_archive("0.2.0", "exit 0",
                                        {{.name = "bin/helper", .data = "#!/bin/sh\n", .mode = 04777},
                                         {.name = "share/group", .data = "g", .mode = 02666},
                                         {.name = "share/open/", .type = '5', .mode = 01777},
                                         {.name = "share/open/file", .data = "f", .mode = 0666}})),
              0);
    const fs::path tree = h.root / "versions" / "0.2.0";
    // Expected: executables and folders 0755, other files 0644, all owned by the running user,
    // whatever the archive said.
    for (const auto& [path, mode] : {std::pair{"bin/helper", 0755}, std::pair{"bin/kvo-lumbrel", 0755},
                                     std::pair{"share/group", 0644}, std::pair{"share/open", 0755},
                                     std::pair{"share/open/file", 0644}}) {
        struct stat st{};
        ASSERT_EQ(::lstat((tree / path).c_str(), &st), 0) << path;
        // Masking with 07777 keeps the special bits, so a set-uid or sticky bit left on a file
        // would show here.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
        EXPECT_EQ(st.st_uid, ::getuid()) << path;
    }
}

TEST(InstallCommand, AnArchiveWithADeviceOrPipeInstallsNothing) {
    // Tar type '6' is a FIFO and '3' a character device.
    for (const char type : {'6', '3'}) {
        SCOPED_TRACE(type);
        Home h;
        const fs::path archive = h.dir.path() / "r.tar.gz";
        write_file(archive, release_archive("0.2.0", "exit 0", {{.name = "share/odd", .type = type}}));
        std::string out;
        // Run directly rather than through install(), because a non-zero exit is expected here.
        EXPECT_NE(run_args({"bash", kInstall.string(), archive.string()}, h.env(), &out), 0);
        // Neither a current link nor the version folder may be left behind.
        EXPECT_FALSE(fs::exists(h.root / "current"));
        EXPECT_FALSE(fs::exists(h.root / "versions" / "0.2.0"));
    }
}

// The children of `pid` whose command name is `comm`.
bool has_child_named(pid_t pid, const std::string& comm) {
    // /proc/<pid>/task/<tid>/children lists that thread's child pids, and the main thread's tid
    // equals the pid. The comm file ends with a newline, hence the added "\n".
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (in >> child)
        if (read_file("/proc/" + std::to_string(child) + "/comm") == comm + "\n") return true;
    return false;
}

TEST(InstallCommand, WaitsWhileTheUpdatersLockIsHeld) {
    Home h;
    ASSERT_EQ(h.install(release_archive("0.1.7")), 0);
    // The first install left .install.lock in root; holding an exclusive flock on it must make the
    // next install wait.
    const int lock = ::open((h.root / ".install.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    const fs::path archive = h.dir.path() / "next.tar.gz";
    write_file(archive, release_archive("0.2.0"));
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Started without waiting for it, with output sent to /dev/null. The descriptor can be closed
    // once the child holds its own copy.
    const pid_t pid = start_args({"bash", kInstall.string(), archive.string()}, h.env(), quiet);
    ::close(quiet);
    ASSERT_GT(pid, 0);

    // The command is waiting for the lock once its flock runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls for up to 60 seconds until the script has a child named flock, that is, until it is
    // blocked on the lock rather than merely slow.
    while (!has_child_named(pid, "flock") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(has_child_named(pid, "flock"));
    // While the install is blocked, no folder other than 0.1.7 may exist and current must still
    // point at 0.1.7.
    for (const auto& e : fs::directory_iterator(h.root / "versions"))
        EXPECT_EQ(e.path().filename(), "0.1.7") << "made while the lock was held: " << e.path();
    EXPECT_EQ(h.current(), "versions/0.1.7");

    ::close(lock);
    // Closing the descriptor released the lock, so the install must now finish and switch current
    // to 0.2.0.
    EXPECT_EQ(wait_status(pid), 0);
    EXPECT_EQ(h.current(), "versions/0.2.0");
}

// 0.1.7 is installed and started once; 0.2.0, installed over it, behaves as
// `then` at its first start through the launcher.
TEST(Launcher, ANewVersionThatFailsBeforeConfirmingFallsBackToThePreviousOne) {
    struct Case {
        const char* name;
        std::string then;
        bool falls_back;
        int status;  // the launcher's
    };
    // The first three cases fall back, and the launcher exits 0. In the other four cases nothing
    // falls back, and the launcher's status is the program's own or 128+SIGTERM: a normal end, a
    // confirmed version, a TERM sent to the launcher through $PPID, and a failure after 0.1.7 was
    // removed.
    const std::vector<Case> cases = {
        {"exits with an error at once", "exit 3", true, 0},
        {"dies by a signal", "kill -SEGV $$", true, 0},
        {"cannot be run at all", "exec /nonexistent/program", true, 0},
        {"ends normally", "exit 0", false, 0},
        {"confirmed, then fails",
         "printf '0.2.0\\n' > \"$HOME/.local/share/com.brackwell.kvo/install/confirmed\"; exit 4", false, 4},
        {"is asked to stop", "kill -TERM $PPID; while :; do sleep 1; done", false, 128 + SIGTERM},
        {"fails when the previous version is gone",
         "rm -r \"$HOME/.local/share/com.brackwell.kvo/install/versions/0.1.7\"; exit 3", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        // 0.1.7 is installed first, so the second install records it as previous.
        ASSERT_EQ(h.install(release_archive("0.1.7")), 0);
        ASSERT_EQ(h.install(release_archive("0.2.0", c.then)), 0);
        ASSERT_EQ(fs::read_symlink(h.root / "previous"), "versions/0.1.7");

        std::string out;
        EXPECT_EQ(h.launch(&out), c.status) << out;
        // 0.2.0 is always tried first, so its start file must exist in every case.
        EXPECT_TRUE(fs::exists(h.home / "started-0.2.0"));
        // A missing failed-versions file counts as empty.
        const std::string failed = fs::exists(h.root / "failed-versions") ? read_file(h.root / "failed-versions") : "";
        if (c.falls_back) {
            EXPECT_EQ(h.current(), "versions/0.1.7");
            EXPECT_EQ(failed, "0.2.0\n");
            EXPECT_EQ(read_file(h.home / "started-0.1.7"),
                      (h.root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel").string() +
                          "\none\ntwo words\n");
            // Exactly one line starting with "kvo-lumbrel: " must appear. It must name 0.2.0 and
            // end with the fall-back wording; the middle part, describing how it failed, is not
            // checked.
            std::vector<std::string> said;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with("kvo-lumbrel: ")) said.push_back(line);
            ASSERT_EQ(said.size(), 1u) << out;
            EXPECT_TRUE(said[0].starts_with("kvo-lumbrel: version 0.2.0 ")) << said[0];
            EXPECT_TRUE(said[0].ends_with(" before confirming that it works; back to 0.1.7")) << said[0];
            // The next start runs the previous version straight away.
            fs::remove(h.home / "started-0.2.0");
            // The second launch must skip 0.2.0: its start file, removed just before, must not
            // reappear.
            EXPECT_EQ(h.launch(&out), 0);
            EXPECT_FALSE(fs::exists(h.home / "started-0.2.0"));
        } else {
            EXPECT_EQ(h.current(), "versions/0.2.0");
            EXPECT_EQ(failed, "");
            // Without a fall-back, the previous version never runs.
            EXPECT_FALSE(fs::exists(h.home / "started-0.1.7"));
        }
    }
}

TEST(Launcher, AConfirmedOrOnlyVersionIsStartedInPlaceOfTheLauncher) {
    Home h;
    // A single installed version whose program exits with status 5.
    ASSERT_EQ(h.install(release_archive("0.1.7", "exit 5")), 0);
    // Nothing to go back to: the program's own status, no record.
    EXPECT_EQ(h.launch(), 5);
    EXPECT_EQ(h.current(), "versions/0.1.7");
    EXPECT_FALSE(fs::exists(h.root / "failed-versions"));

    // Installing a failed version by hand takes it off the failed list.
    write_file(h.root / "failed-versions", "0.1.9\n0.2.0\n");
    // Reinstalling 0.2.0 removes only its own line from the list, so 0.1.9 stays.
    ASSERT_EQ(h.install(release_archive("0.2.0")), 0);
    EXPECT_EQ(read_file(h.root / "failed-versions"), "0.1.9\n");
}

}  // namespace
}  // namespace kvo::test
