// The cover maker's dispatch: a file's bytes to the decoder of its kind.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kvo/codec/cover_pipeline.hpp"
#include "kvo/covers/maker.hpp"
#include "kvo/render3d/render_model.hpp"
#include "media.hpp"

namespace kvo::covers {

namespace {

Result<std::vector<std::uint8_t>> read_all(int fd) {
    std::vector<std::uint8_t> bytes;
    if (::lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return fail(std::string("read: ") + std::strerror(errno));
    std::uint8_t buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("read: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

Result<std::vector<std::uint8_t>> finish(codec::Image image) {
    auto jpeg = codec::make_cover_jpeg_from_image(std::move(image));
    if (!jpeg) return fail(std::move(jpeg.error().message));
    return std::move(*jpeg);
}

Result<std::vector<std::uint8_t>> from_picture_bytes(std::span<const std::uint8_t> bytes) {
    auto jpeg = codec::make_cover_jpeg(bytes);
    if (!jpeg) return fail(std::move(jpeg.error().message));
    return std::move(*jpeg);
}

Result<std::vector<std::uint8_t>> audio_cover(int fd) {
    // The picture the file carries, when it carries one that decodes;
    // otherwise its waveform.
    std::string picture_problem;
    if (auto picture = embedded_picture(fd)) {
        auto jpeg = from_picture_bytes(*picture);
        if (jpeg) return jpeg;
        picture_problem = "embedded picture: " + jpeg.error().message + "; ";
    }
    auto samples = sound_sample(fd);
    if (!samples) return fail(picture_problem + samples.error().message);
    return finish(draw_waveform(*samples));
}

}  // namespace

Result<codec::Image> render_model_picture(int, const std::string& path) {
    // The renderer reads the model by its name: its material and texture
    // files lie beside it, and it opens nothing outside that folder.
    return render3d::render_model(path);
}

Result<std::vector<std::uint8_t>> cover_from_fd(int fd, SourceKind kind, const std::string& path) {
    try {
        switch (kind) {
            case SourceKind::image: {
                const auto bytes = KVO_TRY(read_all(fd));
                return from_picture_bytes(bytes);
            }
            case SourceKind::video: {
                auto frame = video_frame(fd);
                if (frame) return finish(std::move(*frame));
                if (frame.error().code != kNoVideoStream) return std::unexpected(frame.error());
                return audio_cover(fd);
            }
            case SourceKind::audio:
                return audio_cover(fd);
            case SourceKind::document:
                return finish(KVO_TRY(first_page(fd)));
            case SourceKind::model3d:
                return finish(KVO_TRY(render_model_picture(fd, path)));
            case SourceKind::unknown:
                break;
        }
        return fail("not a picture, video, sound, PDF or 3D model");
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

}  // namespace kvo::covers
