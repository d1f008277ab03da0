/*
 * Reads the EXIF orientation from TIFF-structured bytes and turns or mirrors an Image to match it.
 * TiffReader bounds-checks every read and follows the "II"/"MM" byte order. Any short, malformed
 * or out-of-range structure makes exif_orientation return 1, which means upright.
 * apply_orientation builds a new image and fills each output pixel from its source coordinates.
 */
#include "exif_orientation.hpp"

#include <cstring>

namespace kvo::codec {

namespace {

struct TiffReader {
    std::span<const std::uint8_t> data;
    bool little_endian;

    bool u16(std::size_t at, std::uint16_t& out) const {
        // Written as a subtraction so that a huge offset cannot overflow at + 2.
        if (at > data.size() || data.size() - at < 2) return false;
        out = little_endian ? static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8))
                            : static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& out) const {
        std::uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) return false;
        // Joins the two 16-bit halves in the file's byte order.
        out = little_endian ? (std::uint32_t{b} << 16) | a : (std::uint32_t{a} << 16) | b;
        return true;
    }
};

}  // namespace

int exif_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    TiffReader r{tiff, false};
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        r.little_endian = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    std::uint16_t magic = 0;
    std::uint32_t ifd = 0;
    std::uint16_t count = 0;
    // The header must hold 42 at byte 2 and the first IFD's offset at byte 4; that IFD starts with
    // its entry count.
    if (!r.u16(2, magic) || magic != 42 || !r.u32(4, ifd) || !r.u16(ifd, count)) return 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each, after the 2-byte count; size_t arithmetic keeps a large
        // offset from wrapping.
        const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{i} * 12;
        std::uint16_t tag = 0, type = 0, value = 0;
        if (!r.u16(entry, tag) || !r.u16(entry + 2, type)) return 1;
        // 0x0112 is the EXIF Orientation tag; all other tags are skipped.
        if (tag != 0x0112) continue;
        // SHORT, count 1: the value sits in the first two bytes of the field.
        if (type != 3 || !r.u16(entry + 8, value)) return 1;
        // A value outside 1..8 is treated as if the tag were absent.
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

Image apply_orientation(const Image& src, int orientation) {
    const std::uint32_t w = src.size.width;
    const std::uint32_t h = src.size.height;
    const bool swap = orientation_swaps_axes(orientation);
    // When the axes swap, the output is h×w.
    Image out = Image::allocate(swap ? Size{h, w} : Size{w, h}, src.channels);
    const int ch = src.channels;
    for (std::uint32_t y = 0; y < out.size.height; ++y) {
        std::uint8_t* dst = out.row(y);
        for (std::uint32_t x = 0; x < out.size.width; ++x) {
            std::uint32_t sx = x, sy = y;
            // Each case maps an output pixel back to its source. For orientation 6 with a 4×3
            // source, the output is 3×4, and output (0,0) reads source (0,2), the bottom-left
            // corner, so the picture is turned a quarter clockwise.
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y, sy = x;
                    break;
                case 6:
                    sx = y, sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y, sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y, sy = x;
                    break;
                // Orientation 1 and any unknown value copy the picture unchanged.
                default:
                    break;
            }
            std::memcpy(dst + std::size_t{x} * ch, src.row(sy) + std::size_t{sx} * ch, ch);
        }
    }
    return out;
}

}  // namespace kvo::codec
