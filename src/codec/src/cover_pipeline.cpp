/*
 * Turns encoded picture bytes into the stored cover JPEG, or into an upright, shrunk Image for use
 * inside another picture. decode rejects unusable input first, then sniffs the format and picks
 * its decoder. Only the PNG, JPEG and WebP decoders get target_in_file_axes, so they can stop at a
 * reduced size. finish_cover then resamples in the file's axes, flattens alpha, turns by the EXIF
 * orientation and encodes. In both entry points a bad_alloc from any step becomes an "out of
 * memory" failure.
 */
#include "kvo/codec/cover_pipeline.hpp"

#include <new>

#include "cover_size.hpp"
#include "exif_orientation.hpp"
#include "flatten.hpp"
#include "image_format.hpp"
#include "jpeg_decoder.hpp"
#include "jpeg_writer.hpp"
#include "more_decoders.hpp"
#include "png_decoder.hpp"
#include "resample.hpp"
#include "webp_decoder.hpp"

namespace kvo::codec {

namespace {

Size swapped(Size s) {
    return {s.height, s.width};
}

// The stored size, in the file's own axes: sizing applies to the upright
// picture, so a picture turned a quarter is sized with its sides swapped.
Size target_in_file_axes(Size stored, int orientation) {
    // When the axes are swapped, both swaps are needed: cover_size rounds on the upright sides,
    // and its result is turned back into the file's axes for the decoder and the resampler.
    if (!orientation_swaps_axes(orientation)) return cover_size(stored);
    return swapped(cover_size(swapped(stored)));
}

Result<DecodedImage> decode(std::span<const std::uint8_t> source) {
    // Checked before sniffing, so every refusal carries the same text that
    // unsupported_picture_reason gives callers.
    if (auto reason = unsupported_picture_reason(source)) return fail(std::move(*reason));
    switch (sniff_image_format(source)) {
        case ImageFormat::Png:
            return decode_png(source, target_in_file_axes);
        case ImageFormat::Jpeg:
            return decode_jpeg(source, target_in_file_axes);
        case ImageFormat::WebP:
            return decode_webp(source, target_in_file_axes);
        case ImageFormat::Gif:
            // These formats get no target function: they decode at full size, and finish_cover
            // does all of the shrinking.
            return decode_gif(source);
        case ImageFormat::Bmp:
            return decode_bmp(source);
        case ImageFormat::Tga:
            return decode_tga(source);
        case ImageFormat::Tiff:
            return decode_tiff(source);
        case ImageFormat::Heif:
            return decode_heif(source);
        default:
            return fail("unrecognised image format");
    }
}

std::unexpected<CoverError> stage_error(CoverStage stage, std::string message) {
    return std::unexpected(CoverError{stage, std::move(message)});
}

// Resampling commutes with turning and mirroring, so the picture is shrunk
// first, in its own axes, and turned once it is small.
std::expected<std::vector<std::uint8_t>, CoverError> finish_cover(Image image, Size stored, int orientation) {
    const Size target = target_in_file_axes(stored, orientation);
    // A decoder that already scaled to the target makes this a no-op.
    if (image.size != target) image = resample_lanczos3(image, target);
    image = flatten_to_rgb(std::move(image));
    // Turning after flattening moves 3 channels instead of 4 on the already small picture;
    // orientation 1 skips the copy.
    if (orientation != 1) image = apply_orientation(image, orientation);
    auto jpeg = encode_cover_jpeg(image);
    if (!jpeg) return stage_error(CoverStage::Encode, std::move(jpeg.error().message));
    return std::move(*jpeg);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoverError> make_cover_jpeg(
    std::span<const std::uint8_t> source) {
    try {
        auto decoded = decode(source);
        if (!decoded) return stage_error(CoverStage::Decode, std::move(decoded.error().message));
        return finish_cover(std::move(decoded->image), decoded->stored, decoded->orientation);
    } catch (const std::bad_alloc&) {
        return stage_error(CoverStage::Decode, "out of memory");
    }
}

// Same decoding and sizing as a cover, but without flattening or encoding, so any alpha channel
// stays in the returned Image.
Result<Image> decode_picture(std::span<const std::uint8_t> source) {
    try {
        auto decoded = KVO_TRY(decode(source));
        Image image = std::move(decoded.image);
        const Size target = target_in_file_axes(decoded.stored, decoded.orientation);
        if (image.size != target) image = resample_lanczos3(image, target);
        if (decoded.orientation != 1) image = apply_orientation(image, decoded.orientation);
        return image;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

}  // namespace kvo::codec
