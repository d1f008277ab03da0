// The program's start-up failures, run as a process without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

Outcome run(const std::string& args) {
    // No display and a clean environment: GTK cannot start.
    const std::string cmd =
        "env -i HOME=/tmp PATH=/usr/bin:/bin " KVO_APP_PATH " " + args + " 2>&1 >/dev/null";
    Outcome out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out.err += buf.data();
    const int rc = pclose(p);
    out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(Startup, NoDisplayIsFatalWithStatus101AndOneLine) {
    const Outcome o = run("");
    EXPECT_EQ(o.status, 101);
    EXPECT_NE(o.err.find("error while running the application"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

TEST(Startup, AutomationIsTheOnlySwitch) {
    const Outcome o = run("--verbose");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--verbose"), std::string::npos) << o.err;
    // --automation itself is accepted (and start-up then stops at the display).
    EXPECT_EQ(run("--automation").status, 101);
}

}  // namespace
