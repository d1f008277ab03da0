#pragma once
#include <cstdint>
#include <span>

#include "decoded_image.hpp"

namespace kvo::codec {

// Decodes a PNG file held in memory to 8-bit RGB, or RGBA when it carries
// any alpha (an alpha channel or a transparency chunk). 16-bit samples are
// scaled to 8 bits, grey is spread to three channels. Reads the orientation
// of an eXIf chunk. When `target` asks for a smaller picture, a picture
// that is not interlaced is shrunk to exactly that size as its rows are
// decoded, so the whole decoded picture is never held; an interlaced one,
// or any with a null `target`, is decoded whole at its stored size. The
// error text names the format and what went wrong ("PNG: …"), without the
// command's stage prefix.
[[nodiscard]] Result<DecodedImage> decode_png(std::span<const std::uint8_t> data,
                                              TargetSizeFn target);

}  // namespace kvo::codec
