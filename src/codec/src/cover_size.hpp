#pragma once
#include "kvo/codec/image.hpp"

namespace kvo::codec {

// The longest side a stored cover may have.
inline constexpr std::uint32_t kCoverBox = 768;

// The size a picture of size `upright` is stored at: unchanged when it fits
// the 768-pixel box, otherwise shrunk in two steps: a target box from
// 768 / longer side in single precision, then the aspect-keeping fit into
// that box in double precision (so 1001×333 gives 767×255), never below 1.
[[nodiscard]] Size cover_size(Size upright);

}  // namespace kvo::codec
