#pragma once
// The decoders of the picture formats covers are also made from: GIF (its
// first frame), BMP and TGA through gdk-pixbuf's loaders, TIFF through
// libtiff, HEIF and AVIF through libheif. Each checks the stored size
// against the decode limit before any pixel buffer is allocated, and hands
// back the whole picture at its stored size (none of these libraries decodes
// at a reduced size); the error text names the format ("TIFF: …").

#include <cstdint>
#include <span>

#include "decoded_image.hpp"

namespace kvo::codec {

[[nodiscard]] Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data);
[[nodiscard]] Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> data);
[[nodiscard]] Result<DecodedImage> decode_tga(std::span<const std::uint8_t> data);
[[nodiscard]] Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data);
[[nodiscard]] Result<DecodedImage> decode_heif(std::span<const std::uint8_t> data);

}  // namespace kvo::codec
