// The release command (scripts/release.sh), run for real with Debian's
// minisign on small build folders: a CMake project that stands in for the
// program's build with the same settings, and install trees given with --tree.

#include <gtest/gtest.h>

#include "kvo/base/json.hpp"
#include "kvo/updater/manifest.hpp"
#include "support.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRelease = fs::path(KVO_SOURCE_DIR) / "scripts" / "release.sh";

// Fixture for one test: a temporary folder holding a small CMake project, two minisign key pairs
// named "key" and "other", and any build folders and install trees the test asks for. Each helper
// puts its output under dir, so tests never share files.
struct Releases {
    TempDir dir{"kvo-release-cmd"};
    fs::path source = dir.path() / "source";
    std::string public_key;  // the build setting: base64 of the .pub text

    // Writes the CMake project and its program, then generates both key pairs with minisign -G -W
    // so that no password is asked for. Only key.pub is encoded into public_key, so a release
    // signed with other.sec is checked against a public key that does not match it.
    Releases() {
        fs::create_directories(source);
        // A build folder with the program's settings, whose install puts a
        // program in bin/ and whose tools/ holds the release tool.
        write_file(source / "CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.20)\n"
                   "project(kvo VERSION 0.3.0 LANGUAGES NONE)\n"
                   "set(KVO_UPDATER_ENDPOINT \"\" CACHE STRING \"\")\n"
                   "set(KVO_UPDATER_PUBLIC_KEY \"\" CACHE STRING \"\")\n"
                   "set(KVO_UPDATER_TEST_CA \"\" CACHE FILEPATH \"\")\n"
                   "install(PROGRAMS program DESTINATION bin RENAME kvo-lumbrel)\n"
                   "add_custom_target(kvo-release ALL COMMAND ${CMAKE_COMMAND} -E copy \"" KVO_RELEASE_TOOL
                   "\" \"${CMAKE_BINARY_DIR}/tools/kvo-release\")\n");
        write_file(source / "program", "#!/bin/sh\n");
        // Each name yields <name>.pub and <name>.sec in the fixture folder; minisign's output is
        // captured so that a failure shows it.
        for (const std::string k : {"key", "other"}) {
            std::string said;
            EXPECT_EQ(run_args({KVO_MINISIGN, "-G", "-W", "-p", (dir.path() / (k + ".pub")).string(),
                                "-s", (dir.path() / (k + ".sec")).string()},
                               {}, &said),
                      0)
                << said;
        }
        // The whole text of key.pub is encoded, not just its key line.
        public_key = base64(read_file(dir.path() / "key.pub"));
    }

    // A configured build folder with these -D settings.
    fs::path build(const std::string& name, const std::vector<std::string>& settings) {
        const fs::path b = dir.path() / name;
        std::vector<std::string> argv = {"cmake", "-S", source.string(), "-B", b.string()};
        for (const std::string& s : settings) argv.push_back("-D" + s);
        std::string out;
        EXPECT_EQ(run_args(argv, {}, &out), 0) << out;
        return b;
    }
    // Configured with both required updater settings and without KVO_UPDATER_TEST_CA, which the
    // refusal test shows the command turning down.
    fs::path good_build() {
        return build("good", {"KVO_UPDATER_ENDPOINT=https://updates.example/KVO-APP/latest.json",
                              "KVO_UPDATER_PUBLIC_KEY=" + public_key});
    }

    // An install tree carrying `version` in its kvo-version file.
    fs::path tree(const std::string& version) {
        // trees_ numbers each tree, so several trees in one fixture never share a folder.
        const fs::path t = dir.path() / ("tree-" + std::to_string(trees_++));
        fs::create_directories(t / "bin");
        write_file(t / "bin" / "kvo-lumbrel", "#!/bin/sh\n");
        // owner_all gives mode 0700, so the program in the tree stays executable.
        fs::permissions(t / "bin" / "kvo-lumbrel", fs::perms::owner_all);
        // Written as given plus a newline, so odd versions such as one with a trailing space reach
        // the script unchanged.
        write_file(t / "kvo-version", version + "\n");
        return t;
    }

    // Runs the command; its output goes to `out`.
    int release(const fs::path& out_dir, std::vector<std::string> args, std::string* out,
                const std::string& key = "key") {
        // Base URL, output folder and signing key come first and the test's own arguments follow.
        // key names the secret key file <key>.sec in the fixture folder.
        std::vector<std::string> argv = {"bash", kRelease.string(), "--base-url",
                                         "https://updates.example/KVO-APP", "--out", out_dir.string(),
                                         "--key", (dir.path() / (key + ".sec")).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Output and error are merged into out; the result is the script's exit status.
        return run_args(argv, {}, out);
    }

  private:
    int trees_ = 0;
};

// Each case configures its own build and expects a nonzero exit, a message naming the offending
// setting or text, and no latest.json in its output folder.
TEST(ReleaseCommand, ABuildThatNoClientCouldUpdateFromIsRefused) {
    Releases r;
    const std::string endpoint = "KVO_UPDATER_ENDPOINT=https://updates.example/KVO-APP/latest.json";
    const std::string key = "KVO_UPDATER_PUBLIC_KEY=" + r.public_key;
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::vector<std::string> args;
        std::string said;
        // Matches public_key by default; only the "another key's public key" case signs with
        // "other".
        std::string signing_key = "key";
    };
    const std::vector<Case> cases = {
        {"no endpoint", {key}, {}, "KVO_UPDATER_ENDPOINT"},
        {"no public key", {endpoint}, {}, "KVO_UPDATER_PUBLIC_KEY"},
        {"the test CA", {endpoint, key, "KVO_UPDATER_TEST_CA=/tmp/ca.pem"}, {}, "KVO_UPDATER_TEST_CA"},
        {"another key's public key", {endpoint, key}, {}, "KVO_UPDATER_PUBLIC_KEY", "other"},
        {"a --version the build did not compile in", {endpoint, key}, {"--version", "0.4.0"},
         "differs from the version"},
    };
    // n gives each case its own build folder bN and output folder outN.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = r.build("b" + std::to_string(n), c.settings);
        const fs::path out = r.dir.path() / ("out" + std::to_string(n++));
        std::string said;
        std::vector<std::string> args = {"--build-dir", build.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_NE(r.release(out, args, &said, c.signing_key), 0) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(out / "latest.json"));
    }
}

TEST(ReleaseCommand, ReleasesTheVersionTheBuildCompiledInWithAManifestTheClientReads) {
    Releases r;
    const fs::path build = r.good_build();
    // Every control character, quotes, backslashes and non-ASCII text.
    std::string notes = "Línea 1\n\t\"citas\" \\ barra\f\x1b[31m";
    for (char c = 1; c < 0x20; ++c) notes += c;
    const fs::path out = r.dir.path() / "out";
    std::string said;
    ASSERT_EQ(r.release(out, {"--build-dir", build.string(), "--notes", notes}, &said), 0) << said;

    // The manifest must be valid JSON and also pass the updater's own reader, which yields the
    // offer a client acts on.
    const std::string text = read_file(out / "latest.json");
    ASSERT_TRUE(Json::accept(text)) << text;
    Result<updater::UpdateOffer> offer = updater::read_manifest(text);
    ASSERT_TRUE(offer) << offer.error().message;
    // 0.3.0 comes from the project() line of the CMake source; the archive name joins it with
    // linux-x86_64, and the URL joins that name to --base-url.
    EXPECT_EQ(offer->version, "0.3.0");
    EXPECT_EQ(offer->notes, notes);
    EXPECT_EQ(offer->url, "https://updates.example/KVO-APP/kvo-0.3.0-linux-x86_64.tar.gz");
    EXPECT_TRUE(fs::exists(out / "kvo-0.3.0-linux-x86_64.tar.gz"));

    // The same --version as the build's is accepted.
    ASSERT_EQ(r.release(r.dir.path() / "again", {"--build-dir", build.string(), "--version", "0.3.0"}, &said), 0)
        << said;
}

// With --tree the version is read from the tree's kvo-version file instead of from the build, and
// it is released only if it is a valid semantic version and any --version given equals it.
TEST(ReleaseCommand, TreesAreReleasedUnderTheirOwnVersionWhenTheUpdaterAcceptsIt) {
    Releases r;
    const fs::path build = r.good_build();
    struct Case {
        std::string version;
        std::vector<std::string> args;
        bool released;
    };
    // Prerelease and build metadata are accepted together. Each refused tree breaks one rule: a
    // different --version, a leading zero, an empty identifier, empty prerelease or build
    // metadata, or a trailing space.
    const std::vector<Case> cases = {
        {"0.2.0-rc.1+b.7", {}, true},
        {"0.2.0", {"--version", "0.2.0"}, true},
        {"0.2.0", {"--version", "0.2.1"}, false},
        {"0.2.0-01", {}, false},
        {"0.2.0-rc..1", {}, false},
        {"0.2.0-.", {}, false},
        {"0.2.0-", {}, false},
        {"01.2.0", {}, false},
        {"0.2.0+", {}, false},
        {"0.2.0 ", {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // args[1] is the --version value when one is given, so cases with the same tree version
        // get distinct trace labels.
        SCOPED_TRACE(c.version + " " + (c.args.empty() ? "" : c.args[1]));
        const fs::path out = r.dir.path() / ("out" + std::to_string(n++));
        std::vector<std::string> args = {"--build-dir", build.string(), "--tree", r.tree(c.version).string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string said;
        // Comparing the success flag with c.released checks releases and refusals in one line.
        EXPECT_EQ(r.release(out, args, &said) == 0, c.released) << said;
        EXPECT_EQ(fs::exists(out / "latest.json"), c.released);
        if (c.released) {
            Result<updater::UpdateOffer> offer = updater::read_manifest(read_file(out / "latest.json"));
            ASSERT_TRUE(offer) << offer.error().message;
            // The manifest carries the tree's version exactly, build metadata included, rather
            // than the build's 0.3.0.
            EXPECT_EQ(offer->version, c.version);
        }
    }
}

}  // namespace
}  // namespace kvo::test
