#pragma once
#include "kvo/codec/image.hpp"

namespace kvo::codec {

// Covers are shown on a dark grey; transparent parts take that colour.
inline constexpr float kCoverBackground = 20.0f;

// One channel over the background: a/255 × c + (1 − a/255) × 20 in single
// precision, rounded half away from zero, capped at 255.
[[nodiscard]] std::uint8_t flatten_channel(std::uint8_t c, std::uint8_t a);

// RGBA to RGB by flattening onto the background; RGB is passed through.
[[nodiscard]] Image flatten_to_rgb(Image image);

}  // namespace kvo::codec
