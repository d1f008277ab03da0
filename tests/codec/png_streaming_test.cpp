// A PNG that must be shrunk is shrunk as its rows are decoded, without
// holding the whole picture. These tests hold that path to the one that
// decodes the whole picture first: the same stored cover, byte for byte,
// and the same errors.

#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "cover_size.hpp"
#include "exif_orientation.hpp"
#include "flatten.hpp"
#include "jpeg_writer.hpp"
#include "kvo/codec/cover_pipeline.hpp"
#include "png_decoder.hpp"
#include "resample.hpp"
#include "support.hpp"

namespace kvo::codec {
namespace {

namespace fixtures = kvo::commands::testing;
using Bytes = std::vector<std::uint8_t>;

Size fit_box(Size stored, int) {
    return cover_size(stored);
}

// The cover made the way it was before rows were streamed: the whole
// picture decoded at its stored size, then shrunk, flattened and turned.
Result<Bytes> cover_through_whole_picture(const Bytes& png) {
    auto decoded = decode_png(png, nullptr);
    if (!decoded) return fail(std::move(decoded.error().message));
    Image image = std::move(decoded->image);
    EXPECT_EQ(image.size, decoded->stored);
    const int orientation = decoded->orientation;
    Size target = cover_size(decoded->stored);
    if (orientation_swaps_axes(orientation)) {
        const Size upright = cover_size({decoded->stored.height, decoded->stored.width});
        target = {upright.height, upright.width};
    }
    if (image.size != target) image = resample_lanczos3(image, target);
    image = flatten_to_rgb(std::move(image));
    if (orientation != 1) image = apply_orientation(image, orientation);
    return encode_cover_jpeg(image);
}

// Photo-like content: smooth shading, hard edges and fine grain, with an
// alpha that varies too, so any slip in which rows are blended shows.
fixtures::PixelFn photo(std::uint32_t w, std::uint32_t h) {
    return [w, h](std::uint32_t x, std::uint32_t y) {
        const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
        std::uint32_t n = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
        n ^= n >> 15;
        n *= 0x2C1B3C6Du;
        n ^= n >> 12;
        const int grain = static_cast<int>(n % 19) - 9;
        const bool edge = (x / 37 + y / 53) % 4 == 0;
        auto byte = [](double d) { return static_cast<std::uint8_t>(std::clamp(d, 0.0, 255.0)); };
        return fixtures::Rgba{
            byte((edge ? 220 : 60 + 150 * std::sin(u * 7.1 + v * 3.3) * 0.5 + 75) + grain),
            byte(40 + 120 * (0.5 + 0.5 * std::sin(u * 23.0 + v * 5.0)) + grain),
            byte((edge ? 40 : 90 + 100 * v) + grain),
            byte(255.0 * (1.2 - u) + grain * 3),
        };
    };
}

// At most 16 colours with 4 levels of alpha: fits a palette of 4 bits.
fixtures::PixelFn few_colours(std::uint32_t w, std::uint32_t h) {
    const auto base = photo(w, h);
    return [base](std::uint32_t x, std::uint32_t y) {
        fixtures::Rgba p = base(x, y);
        const int level = ((p.r >> 6) + (p.g >> 6) * 2) & 3;
        const std::uint8_t alpha[4] = {0, 90, 200, 255};
        const std::uint8_t tone[4] = {30, 100, 170, 240};
        return fixtures::Rgba{tone[level], tone[3 - level], tone[(level + 1) & 3],
                              alpha[(x / 29 + y / 31) & 3]};
    };
}

struct Kind {
    std::string what;
    std::uint32_t w, h;
    int color_type, bit_depth;
    fixtures::PngOptions options;
    bool palette_content = false;
};

std::string name_of(const Kind& k) {
    return k.what + " " + std::to_string(k.w) + "x" + std::to_string(k.h);
}

Bytes make(const Kind& k, const Bytes& exif = {}) {
    const auto pixel = k.palette_content ? few_colours(k.w, k.h) : photo(k.w, k.h);
    return fixtures::make_png(k.w, k.h, k.color_type, k.bit_depth, pixel, exif, k.options);
}

constexpr fixtures::PngOptions kInterlaced{.interlaced = true};

const std::vector<Kind> kKinds = {
    {"grey 1-bit", 1001, 333, PNG_COLOR_TYPE_GRAY, 1, {}},
    {"grey 2-bit", 900, 901, PNG_COLOR_TYPE_GRAY, 2, {}},
    {"grey 4-bit", 777, 1203, PNG_COLOR_TYPE_GRAY, 4, {}},
    {"grey 8-bit", 1001, 333, PNG_COLOR_TYPE_GRAY, 8, {}},
    {"grey 16-bit", 1000, 720, PNG_COLOR_TYPE_GRAY, 16, {}},
    {"grey with alpha 8-bit", 1001, 333, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}},
    {"grey with alpha 16-bit", 800, 1000, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {}},
    {"palette with tRNS, 8-bit", 1000, 800, PNG_COLOR_TYPE_PALETTE, 8, {}, true},
    {"palette with tRNS, 4-bit", 999, 1001, PNG_COLOR_TYPE_PALETTE, 4, {}, true},
    {"RGB 8-bit", 1100, 901, PNG_COLOR_TYPE_RGB, 8, {}},
    {"RGB 16-bit", 1001, 333, PNG_COLOR_TYPE_RGB, 16, {}},
    {"RGBA 8-bit", 1100, 901, PNG_COLOR_TYPE_RGBA, 8, {}},
    {"RGBA 16-bit", 1001, 333, PNG_COLOR_TYPE_RGBA, 16, {}},
    {"RGB just over the box", 769, 769, PNG_COLOR_TYPE_RGB, 8, {}},
    {"RGB wide extreme", 5000, 3, PNG_COLOR_TYPE_RGB, 8, {}},
    {"RGBA wide, one row", 4000, 1, PNG_COLOR_TYPE_RGBA, 8, {}},
    {"RGB tall extreme", 2, 5000, PNG_COLOR_TYPE_RGB, 8, {}},
    {"RGBA tall, one column", 1, 4000, PNG_COLOR_TYPE_RGBA, 8, {}},
    {"RGB tiny", 1, 1, PNG_COLOR_TYPE_RGB, 8, {}},
    {"RGBA at the box", 768, 500, PNG_COLOR_TYPE_RGBA, 8, {}},
    {"interlaced RGB", 1001, 777, PNG_COLOR_TYPE_RGB, 8, kInterlaced},
    {"interlaced RGBA 16-bit", 900, 1100, PNG_COLOR_TYPE_RGBA, 16, kInterlaced},
    {"interlaced palette", 1000, 800, PNG_COLOR_TYPE_PALETTE, 8, kInterlaced, true},
    {"interlaced tiny", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, kInterlaced},
};

TEST(PngStreaming, GivesTheSameCoverAsTheWholePicture) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(name_of(k));
        const Bytes png = make(k);
        const Size stored{k.w, k.h};
        const Size target = cover_size(stored);

        // Which path ran: shrunk while decoding unless it fits the box or is
        // interlaced.
        auto decoded = decode_png(png, fit_box);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->stored, stored);
        EXPECT_EQ(decoded->image.size, k.options.interlaced ? stored : target);

        auto whole = cover_through_whole_picture(png);
        ASSERT_TRUE(whole) << whole.error().message;
        auto streamed = make_cover_jpeg(png);
        ASSERT_TRUE(streamed) << streamed.error().message;
        EXPECT_TRUE(*streamed == *whole) << "the stored covers differ";
    }
}

TEST(PngStreaming, OrientationBeforeOrAfterTheImageDataTurnsTheShrunkPicture) {
    // Whichever side of the data the eXIf chunk sits, the cover is the
    // whole-picture one, turned; orientations that swap the axes included.
    for (const int orientation : {3, 5, 6, 8}) {
        for (const bool after : {false, true}) {
            const Kind k{"RGBA", 1001, 333, PNG_COLOR_TYPE_RGBA, 8, {.exif_after_data = after}};
            SCOPED_TRACE(std::to_string(orientation) + (after ? " after" : " before"));
            const Bytes png = make(k, fixtures::exif_with_orientation(orientation));
            auto whole = cover_through_whole_picture(png);
            ASSERT_TRUE(whole) << whole.error().message;
            auto streamed = make_cover_jpeg(png);
            ASSERT_TRUE(streamed) << streamed.error().message;
            EXPECT_TRUE(*streamed == *whole);
            const fixtures::DecodedJpeg j = fixtures::decode_jpeg_file(*streamed);
            const bool swaps = orientation_swaps_axes(orientation);
            EXPECT_EQ(j.width, swaps ? 255u : 767u);
            EXPECT_EQ(j.height, swaps ? 767u : 255u);
        }
    }
}

TEST(PngStreaming, BrokenFilesFailAsTheWholePictureDoes) {
    const Kind big{"RGB", 1200, 900, PNG_COLOR_TYPE_RGB, 8, {}};
    const Bytes png = make(big);
    auto cut = [&](std::size_t n) { return Bytes(png.begin(), png.begin() + n); };
    // A byte inside the first IDAT's compressed data.
    const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, png.end());
    Bytes bad_crc = png;
    bad_crc[static_cast<std::size_t>(idat - png.begin()) + 100] ^= 0x55;

    struct Case {
        std::string what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cut in the image data", cut(png.size() / 2), "PNG: unexpected end of file"},
        {"cut just before the end", cut(png.size() - 20), "PNG: unexpected end of file"},
        {"cut after the header", cut(40), "PNG: unexpected end of file"},
        // zlib trips over the damage before the chunk's CRC is checked.
        {"damaged image data", bad_crc, "PNG: IDAT: invalid distances set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto whole = cover_through_whole_picture(c.bytes);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().message, c.message);
        auto streamed = make_cover_jpeg(c.bytes);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().stage, CoverStage::Decode);
        EXPECT_EQ(streamed.error().message, c.message);
    }
}

// How much the resident memory of a fresh child process peaks above where
// it started while `fn` runs, in MiB (negative when the kernel cannot reset
// the peak). Blocks of 256 KiB and more are mapped
// afresh there, so memory freed earlier in this process cannot hide one.
double peak_growth_mib(const std::function<void()>& fn) {
    const std::string text = fixtures::in_child([&] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        auto status_kib = [](std::string_view key) -> std::uint64_t {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
            }
            return 0;
        };
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush)) return std::string("no reset");  // the peak starts now
        const std::uint64_t before = status_kib("VmRSS:");
        fn();
        return std::to_string(status_kib("VmHWM:") - before);
    });
    if (text == "no reset") return -1.0;
    return std::stod(text) / 1024.0;
}

TEST(PngStreaming, TheWholePictureIsNeverHeld) {
    // 2400×2400 RGBA is 22 MiB decoded.
    const Kind k{"RGBA", 2400, 2400, PNG_COLOR_TYPE_RGBA, 8, {}};
    const Bytes png = make(k);
    const double streamed = peak_growth_mib([&] { (void)make_cover_jpeg(png); });
    const double whole = peak_growth_mib([&] { (void)decode_png(png, nullptr); });
    if (streamed < 0 || whole < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
    // Measured here: about 22 MiB whole, under 2 MiB row by row (the cover
    // itself and the ring of source rows).
    EXPECT_GT(whole, 16.0) << "the measure cannot tell the two paths apart";
    EXPECT_LT(streamed, 8.0);
}

TEST(RowResampler, MatchesTheWholePictureResamplerHoldingFewRows) {
    struct Case {
        Size in, out;
        std::uint32_t max_window;  // source rows the ring may hold
    };
    const std::vector<Case> cases = {
        {{64, 4096}, {12, 768}, 34}, {{1001, 333}, {767, 255}, 9}, {{5, 5000}, {1, 768}, 42},
        {{4000, 1}, {768, 1}, 1},    {{7, 5}, {3, 2}, 5},          {{6, 4}, {1, 1}, 4},
        {{10, 10}, {10, 10}, 6},     {{5, 5}, {9, 9}, 5},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        for (const int channels : {3, 4}) {
            SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height) + " -> " +
                         std::to_string(c.out.width) + "x" + std::to_string(c.out.height) + ", " +
                         std::to_string(channels));
            Image src = Image::allocate(c.in, channels);
            for (std::size_t i = 0; i < src.byte_size(); ++i)
                src.pixels[i] = static_cast<std::uint8_t>(rng());
            const Image whole = resample_lanczos3(src, c.out);

            RowResampler rows(c.in, channels, c.out);
            EXPECT_LE(rows.window_rows(), c.max_window);
            for (std::uint32_t y = 0; y < c.in.height; ++y) {
                std::copy(src.row(y), src.row(y) + src.stride(), rows.next_row());
                rows.commit_row();
            }
            const Image streamed = rows.take();
            ASSERT_EQ(streamed.size, c.out);
            EXPECT_TRUE(std::equal(whole.pixels.get(), whole.pixels.get() + whole.byte_size(),
                                   streamed.pixels.get()));
        }
    }
}

}  // namespace
}  // namespace kvo::codec
