#pragma once
#include <cstdint>
#include <span>

#include "decoded_image.hpp"

namespace kvo::codec {

// Decodes a WebP file held in memory (lossy, lossless, with or without
// alpha; the first frame of an animation) to 8-bit RGB, or RGBA when it
// carries alpha, with the orientation of its EXIF chunk. When `target` asks
// for a much smaller picture, libwebp's own area-averaging rescaler brings a
// still picture down to twice the target size while decoding, which the
// resampler then takes to the exact size. The error text starts "WebP: ",
// without the command's stage prefix.
[[nodiscard]] Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data,
                                               TargetSizeFn target);

}  // namespace kvo::codec
