#pragma once
#include <cstdint>
#include <span>

#include "decoded_image.hpp"

namespace kvo::codec {

// Decodes a JPEG file held in memory to 8-bit RGB (grey and CMYK included),
// with the orientation of its EXIF block. When `target` asks for a much
// smaller picture, libjpeg decodes at a reduced scale (n/8) that still
// leaves at least twice the target size on both sides, which the resampler
// then brings to the exact size. The error text starts "JPEG: ", without the
// command's stage prefix.
[[nodiscard]] Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data,
                                               TargetSizeFn target);

}  // namespace kvo::codec
