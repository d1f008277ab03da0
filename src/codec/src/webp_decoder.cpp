/*
 * Decodes WebP from memory. decode_webp first reads the bitstream features to learn the stored
 * size and whether the file is animated or has alpha, then reads the EXIF orientation through the
 * demuxer. An animated file gets its first frame drawn onto a transparent RGBA canvas of the
 * stored size. A still picture is decoded at a size picked from the target callback, and libwebp
 * scales it only when that size differs from the stored one. Both paths check the decode limit on
 * the stored size before any picture is allocated, and status_text turns any libwebp status into a
 * "WebP: " message.
 */
#include "webp_decoder.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "exif_orientation.hpp"

namespace kvo::codec {

namespace {

// Each failing libwebp status gets its own message; any code not listed gets the generic failure
// text.
std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "WebP: out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "WebP: invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "WebP: corrupt data";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "WebP: unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "WebP: decoding suspended";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "WebP: file is truncated";
        default:
            return "WebP: decoding failed";
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Gives 1 when the demuxer cannot parse the data or there is no EXIF chunk, and otherwise whatever
// exif_orientation reads from the chunk.
int orientation_of(const WebPData& webp) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp));
    if (!demux) return 1;
    WebPChunkIterator chunk{};
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return 1;
    std::span<const std::uint8_t> exif(chunk.chunk.bytes, chunk.chunk.size);
    // Some writers keep the "Exif\0\0" lead-in of the JPEG segment.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    const int orientation = exif_orientation(exif);
    // The iterator is released only after exif_orientation has read the bytes that the span points
    // at.
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

// Decoding at twice the target keeps the rescaler's box filter well away
// from the final resolution; the Lanczos pass does the rest.
Size decode_size(Size stored, Size target) {
    // Each axis is capped on its own. For stored 4000×3000 and target 500×375 this gives 1000×750.
    // For target 3000×2000 it gives 4000×3000, the stored size, so nothing is scaled.
    if (target == stored) return stored;
    return {std::min(stored.width, 2 * target.width), std::min(stored.height, 2 * target.height)};
}

Result<Image> decode_still(std::span<const std::uint8_t> data, bool alpha, Size stored, Size size) {
    // The picture is allocated at the decode size, and libwebp writes straight into it through the
    // external-memory settings below.
    Image image = Image::allocate(size, alpha ? 4 : 3);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("WebP: library version mismatch");
    // The rescaler is switched on only when the size differs, so a full-size decode skips it.
    if (size != stored) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(size.width);
        config.options.scaled_height = static_cast<int>(size.height);
    }
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.get();
    config.output.u.RGBA.stride = static_cast<int>(image.stride());
    config.output.u.RGBA.size = image.byte_size();
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail(status_text(status));
    return image;
}

// The first frame of an animation, composed on its canvas: the canvas
// starts transparent, so the frame's pixels are decoded straight into their
// rectangle of it. Only the canvas is allocated, after the limit check.
Result<Image> decode_first_frame(const WebPData& webp, Size canvas) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp));
    if (!demux) return fail("WebP: corrupt animation");
    WebPIterator frame{};
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return fail("WebP: animation without frames");
    const WebPIterator f = frame;
    WebPDemuxReleaseIterator(&frame);
    // The sums are done in 64 bits, so a large offset plus a width cannot overflow. On a canvas
    // 100 wide, x_offset 60 with width 50 reaches 110 and is refused.
    if (f.x_offset < 0 || f.y_offset < 0 || f.width <= 0 || f.height <= 0 ||
        static_cast<std::uint64_t>(f.x_offset) + f.width > canvas.width ||
        static_cast<std::uint64_t>(f.y_offset) + f.height > canvas.height)
        return fail("WebP: frame outside its canvas");

    Image image = Image::allocate(canvas, 4);
    // Zeroing leaves every pixel outside the frame's rectangle fully transparent.
    std::fill(image.pixels.get(), image.pixels.get() + image.byte_size(), std::uint8_t{0});
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("WebP: library version mismatch");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    // The output starts at the frame's top-left pixel inside the canvas. With the canvas stride,
    // each frame row lands in its own canvas row.
    config.output.u.RGBA.rgba = image.row(static_cast<std::uint32_t>(f.y_offset)) +
                                std::size_t{4} * static_cast<std::uint32_t>(f.x_offset);
    config.output.u.RGBA.stride = static_cast<int>(image.stride());
    // The size ends at the frame's last pixel, not at the canvas end. For a 100-pixel-wide canvas
    // (stride 400) and a 50×10 frame: 400×9 + 4×50 = 3800 bytes.
    config.output.u.RGBA.size = image.stride() * (static_cast<std::size_t>(f.height) - 1) +
                                std::size_t{4} * static_cast<std::size_t>(f.width);
    const VP8StatusCode status = WebPDecode(f.fragment.bytes, f.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail(status_text(status));
    return image;
}

}  // namespace

Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data, TargetSizeFn target) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK) return fail(status_text(status));
    if (features.width <= 0 || features.height <= 0) return fail("WebP: invalid size");
    const Size stored{static_cast<std::uint32_t>(features.width),
                      static_cast<std::uint32_t>(features.height)};
    const WebPData webp{data.data(), data.size()};

    // The orientation is read once for both paths; only the still path passes it to target.
    DecodedImage out{{}, stored, orientation_of(webp)};
    if (features.has_animation) {
        // An animation is always checked as 4 channels, because its canvas is RGBA whether or not
        // the file has alpha.
        KVO_TRY_VOID(check_decode_limit(stored, 4));
        out.image = KVO_TRY(decode_first_frame(webp, stored));
    } else {
        KVO_TRY_VOID(check_decode_limit(stored, features.has_alpha ? 4 : 3));
        // target is consulted only here: an animation is always decoded at its stored size.
        const Size size = decode_size(stored, target(stored, out.orientation));
        out.image = KVO_TRY(decode_still(data, features.has_alpha != 0, stored, size));
    }
    return out;
}

}  // namespace kvo::codec
