#include "image_format.hpp"

#include <cstring>

#include "kvo/codec/cover_pipeline.hpp"

namespace kvo::codec {

namespace {

bool starts_with(std::span<const std::uint8_t> data, const char* magic, std::size_t n,
                 std::size_t at = 0) {
    return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

// An ISO box file ("ftyp") whose major brand is one of the still-picture
// brands of HEIF and AVIF; a video in the same box format has others.
bool is_heif(std::span<const std::uint8_t> data) {
    if (!starts_with(data, "ftyp", 4, 4) || data.size() < 12) return false;
    static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"};
    for (const char* brand : kBrands)
        if (starts_with(data, brand, 4, 8)) return true;
    return false;
}

// A targa file has no magic number: its header is accepted only when every
// field the first 16 bytes hold is one a picture may have (a known image
// type, an empty colour map for true-colour pictures, a size) — the last
// format tried, so a file of any other kind is never taken for one.
bool is_tga(std::span<const std::uint8_t> data) {
    if (data.size() < 16) return false;
    const std::uint8_t map_type = data[1], type = data[2];
    if (map_type > 1) return false;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    const bool mapped = type == 1 || type == 9;
    if (mapped != (map_type == 1)) return false;
    if (!mapped)
        for (int i = 3; i < 8; ++i)
            if (data[static_cast<std::size_t>(i)] != 0) return false;
    const unsigned width = data[12] | (data[13] << 8), height = data[14] | (data[15] << 8);
    return width != 0 && height != 0;
}

}  // namespace

ImageFormat sniff_image_format(std::span<const std::uint8_t> data) {
    if (starts_with(data, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (starts_with(data, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (starts_with(data, "RIFF", 4) && starts_with(data, "WEBP", 4, 8)) return ImageFormat::WebP;
    if (starts_with(data, "GIF87a", 6) || starts_with(data, "GIF89a", 6)) return ImageFormat::Gif;
    if (starts_with(data, "BM", 2)) return ImageFormat::Bmp;
    if (starts_with(data, "II*\0", 4) || starts_with(data, "MM\0*", 4)) return ImageFormat::Tiff;
    if (is_heif(data)) return ImageFormat::Heif;
    if (is_tga(data)) return ImageFormat::Tga;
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
        case ImageFormat::Heif:
            return "HEIF";
        case ImageFormat::Tga:
            return "TGA";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

std::optional<std::string> unsupported_picture_reason(std::span<const std::uint8_t> head) {
    if (sniff_image_format(head) != ImageFormat::Unknown) return std::nullopt;
    return head.empty() ? "the file is empty" : "unrecognised image format";
}

}  // namespace kvo::codec
