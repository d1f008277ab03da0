#include "image_format.hpp"

#include <cstring>

namespace kvo::codec {

namespace {

bool starts_with(std::span<const std::uint8_t> data, const char* magic, std::size_t n,
                 std::size_t at = 0) {
    return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

}  // namespace

ImageFormat sniff_image_format(std::span<const std::uint8_t> data) {
    if (starts_with(data, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (starts_with(data, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (starts_with(data, "RIFF", 4) && starts_with(data, "WEBP", 4, 8)) return ImageFormat::WebP;
    if (starts_with(data, "GIF87a", 6) || starts_with(data, "GIF89a", 6)) return ImageFormat::Gif;
    if (starts_with(data, "BM", 2)) return ImageFormat::Bmp;
    if (starts_with(data, "II*\0", 4) || starts_with(data, "MM\0*", 4)) return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace kvo::codec
