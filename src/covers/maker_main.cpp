// kvo-cover-maker: the cover of one file. The file is its standard input,
// opened by the app; its name (the one argument) only hints at its kind.
// The finished cover JPEG goes to standard output; on failure one reason
// line goes to standard error and the exit status is 1. Started only by the
// app, under the limits of kvo/covers/child.hpp; it tells the file's kind
// and becomes the program of that kind (src/program.hpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvo/base/files.hpp"
#include "kvo/covers/maker.hpp"
#include "program.hpp"

namespace {

#ifdef KVO_COVER_MAKER_TESTING
// Misbehaviours for the tests of the limits, in the test build's child only.
void misbehave() {
    const char* what = std::getenv("KVO_COVER_MAKER_TEST");
    if (!what) return;
    const std::string w = what;
    if (w == "spin") {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    if (w == "sleep")
        for (;;) ::pause();
    if (w == "allocate") {
        std::vector<char*> blocks;
        for (;;) {
            char* block = static_cast<char*>(std::malloc(64u << 20));
            if (!block) {
                std::fputs("out of memory\n", stderr);
                std::exit(1);
            }
            std::memset(block, 1, 64u << 20);
            blocks.push_back(block);
        }
    }
    if (w == "garbage") {
        for (int i = 0; i < 100; ++i) std::fputs("not a picture\n", stdout);
        std::exit(0);
    }
    if (w == "flood") {
        static char block[1 << 16];
        std::memset(block, 0xFF, sizeof block);
        for (;;)
            if (std::fwrite(block, 1, sizeof block, stdout) == 0) std::exit(1);
    }
    if (w == "crash") std::abort();
    if (w == "priority") {
        errno = 0;
        const int niceness = ::getpriority(PRIO_PROCESS, 0);
        std::fprintf(stderr, "niceness %d\n", errno == 0 ? niceness : -100);
        std::exit(1);
    }
    if (w == "network") {
        // A connection to the port the test listens on, on this machine.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(std::getenv("KVO_COVER_MAKER_TEST_PORT"))));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        std::fprintf(stderr, "%s\n", connected ? "connected" : std::strerror(errno));
        std::exit(1);
    }
    if (w == "write") {
        std::FILE* f = std::fopen("/tmp/kvo-cover-maker-write-test", "w");
        const bool wrote = f && std::fputs("x", f) >= 0 && std::fflush(f) == 0;
        std::fprintf(stderr, "%s\n", wrote ? "file written" : std::strerror(errno));
        std::exit(1);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace kvo::covers;
    const std::string path = argc > 1 ? argv[1] : "";
    prepare_cover_process();
#ifdef KVO_COVER_MAKER_TESTING
    misbehave();
#endif
    std::uint8_t head[1024];
    ssize_t got = ::pread(0, head, sizeof head, 0);
    if (got < 0) {
        std::fprintf(stderr, "read: %s\n", std::strerror(errno));
        return 1;
    }
    const auto kind = sniff_source({head, static_cast<std::size_t>(got)}, path);
    if (kind == SourceKind::unknown) return answer(kvo::fail(std::string(kNotACoverKind)));
    return answer(std::unexpected(become_kind_program(kind, argv)));
}
