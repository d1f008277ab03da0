#pragma once
// The decoders behind the cover maker, each reading the file open at a
// descriptor from its start: a video's frame and a sound's sample through
// GStreamer, a sound's embedded picture through TagLib, a PDF's first page
// through poppler.

#include <optional>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/codec/cover_pipeline.hpp"
#include "kvo/codec/image.hpp"
#include "kvo/covers/pictures.hpp"

namespace kvo::covers {

// Error::code of video_frame when the file holds no video stream at all.
inline constexpr int kNoVideoStream = 1;

// A telling frame from about a tenth of the way in (see FramePicker), RGB.
[[nodiscard]] Result<codec::Image> video_frame(int fd);

// About one second of the sound from a tenth of the way in, mono, -1..1.
[[nodiscard]] Result<std::vector<float>> sound_sample(int fd);

// The front cover (or the first picture) the sound file's tags hold.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> embedded_picture(int fd);

// The cover of each kind of file open at `fd` (read from its start; `path`
// names it): what cover_from_fd runs for the kind, and all that the kind's
// own program runs. Each lies in an object of its own, apart from the
// others' decoders, so that a kind's program is linked with its own
// libraries only. video_cover fails with kNoVideoStream for a file without
// a video stream, which is then taken as sound.
[[nodiscard]] Result<std::vector<std::uint8_t>> image_cover(int fd, const std::string& path);
[[nodiscard]] Result<std::vector<std::uint8_t>> video_cover(int fd, const std::string& path);
[[nodiscard]] Result<std::vector<std::uint8_t>> audio_cover(int fd, const std::string& path);
[[nodiscard]] Result<std::vector<std::uint8_t>> document_cover(int fd, const std::string& path);
[[nodiscard]] Result<std::vector<std::uint8_t>> model_cover(int fd, const std::string& path);

// Brings GStreamer's plugin registry up to date (writing it), and nothing
// else; true when GStreamer started.
bool update_media_registry();

// The cover of a picture file's bytes, through every picture decoder.
[[nodiscard]] Result<std::vector<std::uint8_t>> picture_cover(std::span<const std::uint8_t> bytes);

// The cover of a picture made here (a frame, a page, a rendered model).
[[nodiscard]] inline Result<std::vector<std::uint8_t>> cover_of_image(codec::Image image) {
    auto jpeg = codec::cover_jpeg_from_image(std::move(image));
    if (!jpeg) return fail(std::move(jpeg.error().message));
    return std::move(*jpeg);
}

}  // namespace kvo::covers
