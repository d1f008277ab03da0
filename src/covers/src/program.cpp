#include "program.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvo/base/files.hpp"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define KVO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVO_LEAK_CHECKED 1
#endif
#endif
#if KVO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>

// The media libraries keep their caches, on their own threads too, to the end
// of the process; the child's life is one file, so leaks are not looked for
// anywhere in its programs.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace kvo::covers {

void prepare_cover_process() {
    // A decoder that tries to write a file gets an error, not the signal.
    ::signal(SIGXFSZ, SIG_IGN);
    // Fewer malloc arenas: their reserved space counts against the limit.
    ::mallopt(M_ARENA_MAX, 2);
    // No child of the child for GStreamer's plugin registry.
    ::setenv("GST_REGISTRY_FORK", "no", 1);
    // The model renderer's shader cache would be a file written: none.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

Error become_kind_program(SourceKind kind, char** argv) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return Error{std::string("the cover maker cannot find itself: ") + std::strerror(errno)};
    const std::string dir(self, static_cast<std::size_t>(n));
    const std::string program =
        dir.substr(0, dir.rfind('/') + 1) + "kvo-cover-maker-" + std::string(source_kind_name(kind));
    ::execve(program.c_str(), argv, environ);
    return Error{"the cover maker could not be started (" + program + "): " + std::strerror(errno)};
}

int answer(const Result<std::vector<std::uint8_t>>& cover) {
    if (!cover) {
        std::string reason = cover.error().message;
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    return write_all(1, cover->data(), cover->size()) == 0 ? 0 : 1;
}

}  // namespace kvo::covers
