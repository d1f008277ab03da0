#include "decoded_image.hpp"

namespace kvo::codec {

Result<void> check_decode_limit(Size size, std::uint64_t bytes_per_pixel) {
    // width and height are below 2^32 each, so the pixel count fits 64 bits;
    // the byte count is compared by division to stay clear of overflow.
    const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
    if (bytes_per_pixel == 0 || pixels <= kDecodeLimitBytes / bytes_per_pixel) return {};
    return fail("image too large: " + std::to_string(size.width) + "x" +
                std::to_string(size.height) + " needs more than the " +
                std::to_string(kDecodeLimitBytes / (1024 * 1024)) + " MiB decode limit");
}

}  // namespace kvo::codec
