#pragma once
#include "kvo/codec/image.hpp"

namespace kvo::codec {

// Resamples to `size` with a three-lobe Lanczos filter, stretched by the
// scale factor when shrinking so it also acts as the low-pass filter. The
// weights of each output sample are normalised to sum to one over the
// source samples inside the picture (a constant picture stays constant).
// Channels are filtered independently; results are rounded and clamped.
[[nodiscard]] Image resample_lanczos3(const Image& src, Size size);

}  // namespace kvo::codec
