#pragma once
// The decoders behind the cover maker, each reading the file open at a
// descriptor from its start: a video's frame and a sound's sample through
// GStreamer, a sound's embedded picture through TagLib, a PDF's first page
// through poppler.

#include <optional>
#include <vector>

#include "kvo/base/result.hpp"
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

// The first page, rendered on white to fit the cover box, RGB.
[[nodiscard]] Result<codec::Image> first_page(int fd);

}  // namespace kvo::covers
