/*
 * Flattens RGBA pictures to RGB by blending each colour channel over the fixed cover background
 * with flatten_channel. A table of all 65,536 (alpha, channel) results is built once on first use,
 * and flatten_to_rgb looks up each pixel's three channels in that alpha's row. Pictures without
 * four channels come back unchanged.
 */
#include "flatten.hpp"

#include <array>
#include <cmath>

namespace kvo::codec {

std::uint8_t flatten_channel(std::uint8_t c, std::uint8_t a) {
    const float alpha = static_cast<float>(a) / 255.0f;
    // For a = 128 and c = 255: alpha is about 0.50196, so 128.0 + 0.49804 × 20 ≈ 137.96, which
    // rounds to 138; a = 0 gives 20 and a = 255 gives c.
    const float v = std::round(alpha * static_cast<float>(c) + (1.0f - alpha) * kCoverBackground);
    return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

namespace {

// All 65,536 (alpha, channel) results, so the per-pixel work is a lookup
// that gives exactly what the formula gives.
const std::array<std::uint8_t, 256 * 256>& flatten_table() {
    static const auto table = [] {
        std::array<std::uint8_t, 256 * 256> t{};
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c)
                t[a * 256 + c] =
                    flatten_channel(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
        }
        return t;
    }();
    return table;
}

}  // namespace

Image flatten_to_rgb(Image image) {
    if (image.channels != 4) return image;
    const auto& table = flatten_table();
    Image out = Image::allocate(image.size, 3);
    const std::size_t pixels = std::size_t{image.size.width} * image.size.height;
    const std::uint8_t* src = image.pixels.get();
    std::uint8_t* dst = out.pixels.get();
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
        // The table is laid out alpha-major, so alpha × 256 is the start of the 256 results for
        // this pixel's alpha.
        const std::uint8_t* row = table.data() + std::size_t{src[3]} * 256;
        dst[0] = row[src[0]];
        dst[1] = row[src[1]];
        dst[2] = row[src[2]];
    }
    return out;
}

}  // namespace kvo::codec
