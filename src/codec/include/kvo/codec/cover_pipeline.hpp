#pragma once
// The decode-and-convert path of cover import, on bytes in memory: no file
// system, so it can be fuzzed and benchmarked on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/codec/image.hpp"

namespace kvo::codec {

enum class CoverStage { Decode, Encode };

struct CoverError {
    CoverStage stage;
    std::string message;  // "PNG: …", "JPEG: …", "WebP: …" or the format's refusal;
                          // the command adds its stage ("decode cover failed: ")
};

// Why a file that starts with `head` (its first 16 bytes, or all of a
// shorter file) cannot be a cover, or nothing when it may be one (PNG, JPEG,
// WebP, GIF, BMP, TGA, TIFF, HEIF or AVIF). The same reason make_cover_jpeg would give.
[[nodiscard]] std::optional<std::string> unsupported_picture_reason(
    std::span<const std::uint8_t> head);

// Decodes a picture of any of those formats (a GIF's first frame), stands it upright by its EXIF
// orientation, shrinks it to fit 768 pixels, flattens any alpha onto the
// cover background and encodes the stored JPEG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CoverError> make_cover_jpeg(
    std::span<const std::uint8_t> source);

// A picture made here rather than read (a rendered model, say), RGB or
// RGBA, taken the rest of the same way: shrunk to fit 768 pixels, any alpha
// flattened onto the cover background, encoded as the stored JPEG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CoverError> cover_jpeg_from_image(Image image);

// RGB rows of a picture made here, in a buffer of their maker's, `stride`
// bytes from one row to the next.
struct RgbRows {
    const std::uint8_t* pixels = nullptr;
    Size size;
    std::size_t stride = 0;
};

// The stored JPEG of a picture already of the cover's size, written a band
// of rows at a time straight from its maker's buffers: a picture drawn in
// bands (a PDF's page) never needs to be whole in memory, nor copied.
class CoverJpegBands {
  public:
    explicit CoverJpegBands(Size size);
    CoverJpegBands(const CoverJpegBands&) = delete;
    CoverJpegBands& operator=(const CoverJpegBands&) = delete;
    ~CoverJpegBands();

    // The next rows, top to bottom, as wide as the picture; false once
    // anything failed (finish says what).
    bool add(RgbRows rows);
    // The JPEG, once every row was added.
    [[nodiscard]] Result<std::vector<std::uint8_t>> finish();

  private:
    struct Encoder;
    Size size_;
    std::uint32_t written_ = 0;
    std::string failure_;
    std::unique_ptr<Encoder> encoder_;
};

// A PNG, JPEG or WebP picture decoded for use inside another picture (a
// model's texture): stood upright, shrunk to fit 768 pixels, its alpha kept
// (3 or 4 channels). The same decoders and decode limit as covers.
[[nodiscard]] Result<Image> decode_picture(std::span<const std::uint8_t> source);

}  // namespace kvo::codec

namespace kvo::codec {

// The same path for a picture already decoded (a video frame, a rendered
// page): shrunk to fit 768 pixels, flattened and encoded.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CoverError> make_cover_jpeg_from_image(Image image);

}  // namespace kvo::codec
