// The cover maker's dispatch: a file's bytes to the cover of its kind, all
// kinds in one process (the tests and the fuzz target; the child program
// runs each kind in a program of its own).

#include <new>

#include "kvo/covers/maker.hpp"
#include "media.hpp"
#include "program.hpp"

namespace kvo::covers {

Result<std::vector<std::uint8_t>> cover_from_fd(int fd, SourceKind kind, const std::string& path) {
    try {
        switch (kind) {
            case SourceKind::image:
                return image_cover(fd, path);
            case SourceKind::video: {
                auto cover = video_cover(fd, path);
                if (cover || cover.error().code != kNoVideoStream) return cover;
                return audio_cover(fd, path);
            }
            case SourceKind::audio:
                return audio_cover(fd, path);
            case SourceKind::document:
                return document_cover(fd, path);
            case SourceKind::model3d:
                return model_cover(fd, path);
            case SourceKind::unknown:
                break;
        }
        return fail(std::string(kNotACoverKind));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

}  // namespace kvo::covers
