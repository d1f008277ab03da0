#pragma once
#include <cstdint>
#include <vector>

#include "kvo/codec/image.hpp"
#include "kvo/base/result.hpp"

namespace kvo::codec {

// Encodes an RGB picture as the library's stored image format: baseline
// JPEG, quality 75 with the standard tables, Y, Cb and Cr each sampled 1×1,
// standard Huffman tables, a JFIF 1.02 header with density unit 0 and
// density 1×1, and no other metadata. The error text starts "JPEG: ",
// without the command's stage prefix.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_cover_jpeg(const Image& rgb);

}  // namespace kvo::codec
