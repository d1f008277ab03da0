#pragma once
// What every cover decoder hands back, and the rules they share.

#include <cstdint>
#include <string>

#include "kvo/codec/image.hpp"
#include "kvo/base/result.hpp"

namespace kvo::codec {

struct DecodedImage {
    Image image;          // may be smaller than `stored` when decoded at reduced size
    Size stored;          // the picture's size as stored in the file
    int orientation = 1;  // EXIF orientation 1..8; 1 when absent or invalid
};

// The size (in the file's own axes) the picture will end up at, given its
// stored size and orientation; decoders that can decode at reduced size use
// it to pick their scale.
using TargetSizeFn = Size (*)(Size stored, int orientation);

// Fails unless width × height × bytes_per_pixel stays within the decode
// limit. Called before any pixel buffer is allocated.
[[nodiscard]] Result<void> check_decode_limit(Size size, std::uint64_t bytes_per_pixel);

}  // namespace kvo::codec
