#pragma once
// Reading the orientation tag of an EXIF block, and applying it.

#include <cstdint>
#include <span>

#include "kvo/codec/image.hpp"

namespace kvo::codec {

// The orientation (1..8) in a TIFF-structured EXIF block (starting at the
// byte-order mark "II" or "MM"), or 1 when it is absent or malformed.
[[nodiscard]] int exif_orientation(std::span<const std::uint8_t> tiff);

// True for the orientations that swap width and height (5..8).
[[nodiscard]] inline bool orientation_swaps_axes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// The picture turned and mirrored so that it stands upright.
[[nodiscard]] Image apply_orientation(const Image& image, int orientation);

}  // namespace kvo::codec
