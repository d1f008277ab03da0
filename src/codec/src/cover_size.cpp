/*
 * Computes the size a cover is stored at: pictures that already fit kCoverBox keep their size, and
 * larger ones are fitted in two rounding steps.
 */
#include "cover_size.hpp"

#include <algorithm>
#include <cmath>

namespace kvo::codec {

namespace {

// Keeps thin pictures at least one pixel wide; for 10000×1, 0.0768 rounds to 0 and is lifted to 1.
std::uint32_t at_least_one(double rounded) {
    return rounded < 1.0 ? 1u : static_cast<std::uint32_t>(rounded);
}

}  // namespace

Size cover_size(Size upright) {
    const std::uint32_t longer = std::max(upright.width, upright.height);
    if (longer <= kCoverBox) return upright;

    // std::round rounds halves away from zero.
    const float s = static_cast<float>(kCoverBox) / static_cast<float>(longer);
    const std::uint32_t box_w = at_least_one(std::round(s * static_cast<float>(upright.width)));
    const std::uint32_t box_h = at_least_one(std::round(s * static_cast<float>(upright.height)));

    // Taking the smaller ratio keeps both sides inside the box while the aspect ratio stays as
    // close as rounding allows.
    const double r = std::min(static_cast<double>(box_w) / upright.width,
                              static_cast<double>(box_h) / upright.height);
    return {at_least_one(std::round(upright.width * r)),
            at_least_one(std::round(upright.height * r))};
}

}  // namespace kvo::codec
