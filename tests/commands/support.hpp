#pragma once
// Helpers for the library-file tests: a scratch folder, small files, and
// pictures made on the spot with libpng, libjpeg and libwebp.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/immutable_flag.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::commands::testing {

namespace fs = std::filesystem;

using TempDir = kvo::test::TempDir;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const fs::path& path, const std::string& text);
[[nodiscard]] std::vector<std::uint8_t> read_file(const fs::path& path);
// Every entry under `root`, as sorted relative paths (folders end in '/').
[[nodiscard]] std::vector<std::string> tree(const fs::path& root);

// Runs `fn` in a child process under one resource limit (none when
// `resource` is negative) and returns the text that `fn` returned there.
// RLIMIT_FSIZE makes a write past the limit fail with EFBIG, as on a full
// disk; RLIMIT_AS makes a large allocation fail.
[[nodiscard]] std::string in_child_with_limit(int resource, std::uint64_t bytes,
                                              const std::function<std::string()>& fn);
[[nodiscard]] inline std::string in_child(const std::function<std::string()>& fn) {
    return in_child_with_limit(-1 /* none */, 0, fn);
}
[[nodiscard]] inline std::string in_child_with_file_limit(std::uint64_t bytes,
                                                          const std::function<std::string()>& fn) {
    return in_child_with_limit(1 /* RLIMIT_FSIZE */, bytes, fn);
}

using kvo::test::set_immutable;
// Marks a path immutable for its lifetime; ok() says whether it took.
using ImmutableGuard = kvo::test::ImmutableFlag;

struct Rgba {
    std::uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

struct PngOptions {
    bool interlaced = false;       // Adam7
    bool exif_after_data = false;  // the eXIf chunk after the image data, not before
};
// PNG of any colour type (PNG_COLOR_TYPE_*) and any bit depth it allows;
// 16-bit samples repeat the 8-bit value in both bytes (v × 257), grey below
// 8 bits keeps the top bits of red. `exif` becomes an eXIf chunk when not
// empty.
[[nodiscard]] std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, int color_type,
                                                 int bit_depth, const PixelFn& pixel,
                                                 const std::vector<std::uint8_t>& exif = {},
                                                 PngOptions options = {});
// Baseline JPEG at quality 95 with no chroma subsampling; `exif` (TIFF
// bytes) goes into an APP1 "Exif" segment when not empty.
[[nodiscard]] std::vector<std::uint8_t> make_jpeg(std::uint32_t w, std::uint32_t h,
                                                  const PixelFn& pixel,
                                                  const std::vector<std::uint8_t>& exif = {},
                                                  bool progressive = false);
// A JPEG in Adobe CMYK (inverted ink values) of one colour.
[[nodiscard]] std::vector<std::uint8_t> make_cmyk_jpeg(std::uint32_t w, std::uint32_t h,
                                                       std::array<std::uint8_t, 4> cmyk);
// Lossless WebP (RGBA when `alpha`); `exif` adds a VP8X header and an EXIF
// chunk.
[[nodiscard]] std::vector<std::uint8_t> make_webp(std::uint32_t w, std::uint32_t h,
                                                  const PixelFn& pixel, bool alpha,
                                                  const std::vector<std::uint8_t>& exif = {});
// An animated WebP: a `cw`×`ch` canvas whose first frame (`fw`×`fh`,
// lossless with alpha) sits at (`fx`, `fy`) (even numbers); a second frame,
// all black, follows and must never show.
[[nodiscard]] std::vector<std::uint8_t> make_animated_webp(std::uint32_t cw, std::uint32_t ch,
                                                           std::uint32_t fx, std::uint32_t fy,
                                                           std::uint32_t fw, std::uint32_t fh,
                                                           const PixelFn& pixel);
// A little-endian TIFF block whose IFD0 holds one orientation tag.
[[nodiscard]] std::vector<std::uint8_t> exif_with_orientation(int orientation);

// A PNG that is only a header claiming the given size (valid CRCs), a tiny
// IDAT and IEND.
[[nodiscard]] std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h);

struct DecodedJpeg {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
    [[nodiscard]] Rgba at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
    }
};
[[nodiscard]] DecodedJpeg decode_jpeg_file(const std::vector<std::uint8_t>& jpeg);

}  // namespace kvo::commands::testing
