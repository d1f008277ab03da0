#pragma once
// Running the cover maker: one limited child process per file. The child
// (the program of the file's kind, kvo-cover-maker-<kind>, installed beside
// the app; kvo-cover-maker for a file whose kind is not told here) gets the
// file as its standard input, already open, and writes the cover JPEG to its
// standard output, or one reason line to its standard error. It runs in its
// own process group with a bound on its address space, its CPU time and the
// descriptors it may open, may create no file (RLIMIT_FSIZE 0), has no
// network (a network namespace of its own, or where the kernel refuses one,
// a seccomp filter refusing sockets other than local ones), and is killed
// with its group when its wall time runs out. Whatever it does, the caller
// gets a JPEG or a reason.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/covers/maker.hpp"

namespace kvo::covers {

struct ChildLimits {
    std::uint64_t address_space = 1ull << 30;  // 0: unbounded (the sanitizer build)
    unsigned cpu_seconds = 20;
    std::chrono::milliseconds wall{30000};
    std::size_t max_output = 8u << 20;  // a 768-pixel JPEG is far smaller
    unsigned max_files = 64;
    std::uint64_t file_size = 0;  // RLIMIT_FSIZE: no file may be written
    // Covers are made behind the window: the child runs below the app's own
    // processes (and the page's), so that while two children decode, the
    // window still gets a core when it needs one.
    int niceness = 10;
};

// The limits covers are made under: the memory bound is lifted in the
// sanitizer build, whose shadow memory alone exceeds it.
[[nodiscard]] ChildLimits default_limits();

// Where the child's entry is: $KVO_COVER_MAKER when set, else
// kvo-cover-maker next to the running executable.
[[nodiscard]] std::string cover_maker_path();

// The program of a kind, kvo-cover-maker-<kind> beside the entry.
[[nodiscard]] std::string cover_program_path(SourceKind kind);

// GStreamer's plugin registry, brought up to date once per process by the
// video program under the same limits but allowed to write it (it reads no
// file of the person's): a child, which may write no file, would otherwise
// scan every plugin at each start while the registry is missing or out of
// date (seconds and over 100 MiB each). run_cover_maker calls it first
// for a video or a sound.
void prepare_media_registry(const ChildLimits& limits = default_limits());

// How the child is kept off the network on this machine.
enum class NetworkIsolation { namespace_of_its_own, socket_filter };

// The cover JPEG of the file at `path`, made by one child under `limits`.
// Failures carry the child's reason ("video: …", "killed: wall time of 30 s
// exceeded", …).
[[nodiscard]] Result<std::vector<std::uint8_t>> run_cover_maker(const std::string& path,
                                                                const ChildLimits& limits = default_limits());

}  // namespace kvo::covers
