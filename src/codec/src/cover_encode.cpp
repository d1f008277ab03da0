// The end of the cover pipeline for a picture made in memory (a video frame,
// a rendered page or model): shrink, flatten, JPEG. An object of its own,
// apart from the decoders, so that a program making covers only from such
// pictures is linked without the picture libraries.

#include <new>

#include "cover_size.hpp"
#include "flatten.hpp"
#include "jpeg_writer.hpp"
#include "kvo/codec/cover_pipeline.hpp"
#include "resample.hpp"

namespace kvo::codec {

std::expected<std::vector<std::uint8_t>, CoverError> cover_jpeg_from_image(Image image) {
    const auto failed = [](std::string message) {
        return std::unexpected(CoverError{CoverStage::Encode, std::move(message)});
    };
    try {
        if (image.size.width == 0 || image.size.height == 0 || !image.pixels ||
            (image.channels != 3 && image.channels != 4)) {
            return failed("empty picture");
        }
        const Size target = cover_size(image.size);
        if (image.size != target) image = resample_lanczos3(image, target);
        image = flatten_to_rgb(std::move(image));
        auto jpeg = encode_cover_jpeg(image);
        if (!jpeg) return failed(std::move(jpeg.error().message));
        return std::move(*jpeg);
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    }
}

std::expected<std::vector<std::uint8_t>, CoverError> make_cover_jpeg_from_image(Image image) {
    return cover_jpeg_from_image(std::move(image));
}

}  // namespace kvo::codec
