// kvo-cover-maker-<kind>: the cover of one file of a kind, started only by
// kvo-cover-maker (see src/program.hpp), with the same arguments, standard
// input and answer. KVO_COVER_KIND names the kind's function.

#include <new>

#include "media.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
    using namespace kvo::covers;
    prepare_cover_process();
    const std::string path = argc > 1 ? argv[1] : "";
#ifdef KVO_COVER_MEDIA_REGISTRY
    // Started by the app alone, never for a file (it passes files by their
    // full names): see prepare_media_registry.
    if (path == "--media-registry") return update_media_registry() ? 0 : 1;
#endif
    kvo::Result<std::vector<std::uint8_t>> cover = kvo::fail("out of memory");
    try {
        cover = KVO_COVER_KIND(0, path);
    } catch (const std::bad_alloc&) {
        cover = kvo::fail("out of memory");
    }
    // A video without a video stream is taken as sound.
    if (!cover && cover.error().code == kNoVideoStream) cover = std::unexpected(become_kind_program(SourceKind::audio, argv));
    return answer(cover);
}
