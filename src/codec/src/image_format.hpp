#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kvo::codec {

enum class ImageFormat { Png, Jpeg, WebP, Gif, Bmp, Tiff, Heif, Tga, Unknown };

// The format of an image file, told from its first bytes (never its name).
[[nodiscard]] ImageFormat sniff_image_format(std::span<const std::uint8_t> data);

[[nodiscard]] std::string_view image_format_name(ImageFormat format);

}  // namespace kvo::codec
