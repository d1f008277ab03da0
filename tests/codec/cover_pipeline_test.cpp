// The pieces of cover import on their own: sizing, flattening, resampling,
// EXIF orientation, and the exact form of the written JPEG.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "cover_size.hpp"
#include "exif_orientation.hpp"
#include "flatten.hpp"
#include "jpeg_markers.hpp"
#include "jpeg_writer.hpp"
#include "kvo/codec/cover_pipeline.hpp"
#include "resample.hpp"
#include "support.hpp"

namespace kvo::codec {
namespace {

namespace fixtures = kvo::commands::testing;

// cover_size fits a picture into a 768-pixel box.
TEST(CoverSize, FitsTheBoxInTwoSteps) {
    struct Case {
        Size in, out;
    };
    // Pictures within the box are kept as they are, e.g. 767×10. Larger ones are scaled, e.g.
    // 1000×500 gives 768×384 because 500·768/1000 = 384. The short side never drops below 1, so
    // 30000×2 gives 768×1. 1001×333 shows that the result is not simply the long side set to 768:
    // it gives 767×255.
    const std::vector<Case> cases = {
        {{1000, 500}, {768, 384}},  {{500, 1000}, {384, 768}},  {{768, 768}, {768, 768}},
        {{767, 10}, {767, 10}},     {{1, 1}, {1, 1}},           {{769, 769}, {768, 768}},
        {{1001, 333}, {767, 255}},  {{4000, 1}, {768, 1}},      {{1, 4000}, {1, 768}},
        {{6000, 4000}, {768, 512}}, {{4000, 3000}, {768, 576}}, {{3000, 4000}, {576, 768}},
        {{30000, 2}, {768, 1}},     {{1920, 1080}, {768, 432}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cover_size(c.in), c.out) << c.in.width << "x" << c.in.height;
    }
}

TEST(CoverSize, TreatsWidthAndHeightAlike) {
    // A decoder that shrinks before it knows the picture's orientation (a
    // PNG's eXIf may follow the image data) relies on this: the size in the
    // file's axes is the same whichever way the picture is turned.
    for (std::uint32_t w = 1; w < 3000; w += 37) {
        // The steps of 37 and 41 sample a grid of shapes rather than testing every pair.
        for (std::uint32_t h = 1; h < 3000; h += 41) {
            // Swapping the input axes must swap the output axes exactly, with no rounding that
            // depends on which side is longer.
            const Size turned = cover_size({h, w});
            ASSERT_EQ(cover_size({w, h}), (Size{turned.height, turned.width})) << w << "x" << h;
        }
    }
}

// flatten_channel blends a channel over a background value of 20 using alpha.
TEST(Flatten, ChannelOverTheBackground) {
    struct Case {
        int c, a, expected;
    };
    // Worked example: c=255, a=128 gives (255·128 + 20·127)/255 ≈ 137.96, which rounds to 138.
    // c=0, a=128 gives 20·127/255 ≈ 9.96, which rounds to 10.
    const std::vector<Case> cases = {
        {200, 0, 20},    {0, 0, 20},   {255, 0, 20},     // fully transparent: background
        {200, 255, 200}, {0, 255, 0},  {255, 255, 255},  // opaque: kept
        {255, 128, 138}, {0, 128, 10}, {20, 77, 20},     // blended, rounded
        {255, 254, 254},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flatten_channel(static_cast<std::uint8_t>(c.c), static_cast<std::uint8_t>(c.a)),
                  c.expected)
            << "c=" << c.c << " a=" << c.a;
    }
}

TEST(Flatten, ImageDropsAlphaPixelByPixel) {
    Image rgba = Image::allocate({3, 1}, 4);
    // The three pixels are half-transparent white, opaque, and fully transparent.
    const std::uint8_t px[] = {255, 255, 255, 128, 10, 200, 30, 255, 99, 99, 99, 0};
    std::copy(std::begin(px), std::end(px), rgba.pixels.get());
    const Image rgb = flatten_to_rgb(std::move(rgba));
    ASSERT_EQ(rgb.channels, 3);
    const std::vector<std::uint8_t> got(rgb.pixels.get(), rgb.pixels.get() + 9);
    // The half-transparent white becomes 138 in each channel, the opaque pixel keeps its colour,
    // and the transparent one becomes the background 20.
    EXPECT_EQ(got, (std::vector<std::uint8_t>{138, 138, 138, 10, 200, 30, 20, 20, 20}));
}

// Builds a test image by calling f for every channel of every pixel. It writes through row(y), so
// any row stride the Image uses is respected.
Image filled(Size size, int channels,
             const std::function<std::uint8_t(std::uint32_t, std::uint32_t, int)>& f) {
    Image image = Image::allocate(size, channels);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
            for (int c = 0; c < channels; ++c) image.row(y)[x * channels + c] = f(x, y, c);
        }
    }
    return image;
}

struct ResampleCase {
    Size in, out;
};
// The sizes cover odd shrink factors, extreme aspect ratios, the identity, an enlargement (5×5 to
// 9×9) and a 1×1 output.
const std::vector<ResampleCase> kResampleSizes = {
    {{7, 5}, {3, 2}},      {{1000, 10}, {768, 8}},     {{4000, 1}, {768, 1}},
    {{10, 10}, {10, 10}},  {{5, 5}, {9, 9}},           {{1, 1}, {1, 1}},
    {{3, 1000}, {2, 700}}, {{2250, 1500}, {768, 512}}, {{1001, 333}, {767, 255}},
    {{6, 4}, {1, 1}},
};

TEST(Resample, ConstantPictureStaysConstant) {
    for (const ResampleCase& c : kResampleSizes) {
        for (int channels : {3, 4}) {
            const std::uint8_t value[4] = {0, 77, 255, 128};
            const Image src = filled(c.in, channels, [&](auto, auto, int ch) { return value[ch]; });
            const Image out = resample_lanczos3(src, c.out);
            ASSERT_EQ(out.size, c.out);
            for (std::size_t i = 0; i < out.byte_size(); ++i) {
                // Exact equality requires that the weights for each output pixel sum to one with
                // no rounding drift, for every channel and every size.
                ASSERT_EQ(out.pixels[i], value[i % channels])
                    << c.in.width << "x" << c.in.height << " -> " << c.out.width << "x"
                    << c.out.height << " at " << i;
            }
        }
    }
}

TEST(Resample, MeanIsKept) {
    // A fixed seed keeps the random pictures, and so any failure, reproducible.
    std::mt19937 rng(3);
    for (const ResampleCase& c : kResampleSizes) {
        const Image src = filled(
            c.in, 3, [&](auto, auto, int) { return static_cast<std::uint8_t>(64 + rng() % 128); });
        const Image out = resample_lanczos3(src, c.out);
        auto mean = [](const Image& im) {
            double sum = 0;
            for (std::size_t i = 0; i < im.byte_size(); ++i) sum += im.pixels[i];
            return sum / static_cast<double>(im.byte_size());
        };
        // Few output samples average fewer source samples: allow for that.
        const double tolerance = out.byte_size() < 100 ? 12.0 : 1.0;
        EXPECT_NEAR(mean(out), mean(src), tolerance)
            << c.in.width << "x" << c.in.height << " -> " << c.out.width << "x" << c.out.height;
    }
}

TEST(Resample, FineDetailBelowTheNewResolutionBecomesGreyNotMoire) {
    // A one-pixel checkerboard cannot be shown at half size; a filter that
    // is not widened for shrinking would give stripes of 0 and 255.
    for (const Size out : {Size{400, 400}, Size{307, 211}}) {
        const Image src = filled({800, 800}, 3, [](std::uint32_t x, std::uint32_t y, int) {
            // (x + y) % 2 alternates 0 and 255 on every pixel in both directions.
            return static_cast<std::uint8_t>(((x + y) % 2) * 255);
        });
        const Image small = resample_lanczos3(src, out);
        // The four-pixel margin skips the edges, where the filter's reach is cut off by the
        // border.
        for (std::uint32_t y = 4; y + 4 < out.height; ++y) {
            for (std::uint32_t x = 4; x + 4 < out.width; ++x)
                ASSERT_NEAR(small.row(y)[x * 3], 127.5, 10.0) << x << "," << y;
        }
    }
}

TEST(Resample, SameSizeCopiesExactly) {
    std::mt19937 rng(5);
    const Image src =
        filled({33, 17}, 4, [&](auto, auto, int) { return static_cast<std::uint8_t>(rng()); });
    const Image out = resample_lanczos3(src, src.size);
    EXPECT_TRUE(std::equal(src.pixels.get(), src.pixels.get() + src.byte_size(), out.pixels.get()));
}

TEST(ExifOrientation, ReadsTheTagOrFallsBackToOne) {
    using B = std::vector<std::uint8_t>;
    // Each variant changes the little-endian fixture to break one condition the reader checks.
    // Every broken case must give orientation 1.
    const B little = fixtures::exif_with_orientation(6);
    const B big = {'M',  'M',  0,   42,  0,   0, 0, 8, 0, 2, 0x01, 0x0F, 0, 2, 0, 0,
                   0,    4,    'a', 'b', 'c', 0,  // Make, skipped
                   0x01, 0x12, 0,   3,   0,   0, 0, 1, 0, 8, 0,    0,    0, 0, 0, 0};
    B wrong_type = little;
    wrong_type[12] = 4;  // LONG instead of SHORT
    B out_of_range = fixtures::exif_with_orientation(9);
    B no_tag = little;
    no_tag[10] = 0x13;
    B truncated(little.begin(), little.begin() + 16);
    B ifd_outside = little;
    ifd_outside[4] = 0xF0;
    struct Case {
        const char* what;
        B tiff;
        int expected;
    };
    const std::vector<Case> cases = {
        {"little endian", little, 6},
        {"big endian, second entry", big, 8},
        {"wrong type", wrong_type, 1},
        {"value out of range", out_of_range, 1},
        {"no orientation tag", no_tag, 1},
        {"entry cut off", truncated, 1},
        {"IFD beyond the end", ifd_outside, 1},
        {"empty", {}, 1},
        {"not TIFF", B{'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.tiff), c.expected) << c.what;
}

TEST(CoverJpeg, IsBaselineQuality75FullChromaJfif102WithoutMetadata) {
    // The gradient gives every pixel distinct values across all three channels.
    const Image rgb = filled({37, 21}, 3, [](std::uint32_t x, std::uint32_t y, int c) {
        return static_cast<std::uint8_t>(x * 7 + y * 3 + c * 50);
    });
    auto jpeg = encode_cover_jpeg(rgb);
    ASSERT_TRUE(jpeg);
    const fixtures::JpegMarkers m = fixtures::parse_jpeg_markers(*jpeg);
    fixtures::expect_cover_jpeg_form(m, {37, 21});
}

// A picture handed over in bands of rows held elsewhere (with padding at
// each row's end, as a renderer's buffer has) gives the very JPEG the whole
// picture gives; bands that do not make up the cover's size are refused.
TEST(CoverJpeg, WrittenInBandsIsTheSameJpeg) {
    const Size size{37, 21};
    const Image rgb = filled(size, 3, [](std::uint32_t x, std::uint32_t y, int c) {
        return static_cast<std::uint8_t>(x * 7 + y * 3 + c * 50);
    });
    const auto whole = encode_cover_jpeg(rgb);
    ASSERT_TRUE(whole);
    // Five extra bytes per row are filled with 0xEE. If the encoder read that padding, the JPEG
    // would differ from the one made from the whole picture.
    const std::size_t stride = rgb.stride() + 5;
    std::vector<std::uint8_t> padded(stride * size.height, 0xEE);
    for (std::uint32_t y = 0; y < size.height; ++y) std::memcpy(&padded[stride * y], rgb.row(y), rgb.stride());
    const auto band = [&](std::uint32_t top, std::uint32_t rows) {
        return RgbRows{padded.data() + stride * top, {size.width, rows}, stride};
    };
    CoverJpegBands bands(size);
    EXPECT_TRUE(bands.add(band(0, 8)));
    // 8 + 13 = 21 rows, which matches the cover height.
    EXPECT_TRUE(bands.add(band(8, 13)));
    auto jpeg = bands.finish();
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    EXPECT_EQ(*jpeg, *whole);

    struct Refused {
        const char* what;
        Size size;
        std::vector<RgbRows> bands;
    };
    // All four cases are checked only at finish. The results of add are ignored: 20 rows is one
    // short, 20 + 2 is one too many, the width 36 differs from 37, and 769 exceeds the 768 box.
    const std::vector<Refused> refused = {
        {"rows missing", size, {band(0, 20)}},
        {"too many rows", size, {band(0, 20), band(0, 2)}},
        {"a band of another width", size, {RgbRows{padded.data(), {36, 21}, stride}}},
        {"larger than a cover", {769, 10}, {}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        CoverJpegBands out(r.size);
        for (const auto& b : r.bands) (void)out.add(b);
        auto failed = out.finish();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message.starts_with("JPEG: ")) << failed.error().message;
    }
}

TEST(CoverPipeline, EveryFailureIsADecodeErrorWithAReason) {
    // An empty byte vector fails in the decode stage with a specific message.
    auto out = make_cover_jpeg({});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().stage, CoverStage::Decode);
    EXPECT_EQ(out.error().message, "the file is empty");
}

TEST(CoverPipeline, TakesAPictureMadeInMemoryTheSameWay) {
    // A rendered picture goes out like a decoded one: shrunk into the box,
    // its transparency flattened onto the cover background.
    struct Case {
        Size in;
        int channels;
        Size out;
    };
    // 300×900 scales to 256×768 because 300·768/900 = 256. These pictures are not enlarged, so
    // 768×768 stays unchanged.
    for (const Case c : {Case{{1000, 500}, 4, {768, 384}}, Case{{768, 768}, 3, {768, 768}},
                         Case{{300, 900}, 4, {256, 768}}}) {
        Image image = Image::allocate(c.in, c.channels);
        for (std::size_t i = 0; i < image.byte_size(); ++i)
            image.pixels[i] = c.channels == 4 && i % 4 == 3 ? 0 : 200;
        auto jpeg = cover_jpeg_from_image(std::move(image));
        ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message;
        auto back = decode_picture(*jpeg);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(back->size, c.out);
        EXPECT_EQ(back->channels, 3);
        const int expected = c.channels == 4 ? 20 : 200;
        // The tolerance of 3 allows for JPEG loss at a middle-row pixel.
        EXPECT_NEAR(back->row(back->size.height / 2)[0], expected, 3);
    }
    // An empty Image is refused rather than encoded.
    EXPECT_FALSE(cover_jpeg_from_image(Image{}).has_value());
}

TEST(DecodePicture, KeepsAlphaAndStandsThePictureUpright) {
    // 40×20 stored, EXIF 6 (turned a quarter): upright it is 20×40, and the
    // stored top-left pixel (red) ends at the upright top-right.
    const auto png = fixtures::make_png(
        40, 20, 6 /* RGBA */, 8,
        [](std::uint32_t x, std::uint32_t y) {
            return x == 0 && y == 0 ? fixtures::Rgba{255, 0, 0, 128}
                                    : fixtures::Rgba{0, 0, 255, 255};
        },
        fixtures::exif_with_orientation(6));
    auto image = decode_picture(png);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->size, (Size{20, 40}));
    ASSERT_EQ(image->channels, 4);
    // The upright width is 20, so the top-right pixel starts at byte 19·4 of row 0. Its alpha of
    // 128 shows that decode_picture keeps the alpha channel.
    const std::uint8_t* corner = image->row(0) + 19 * 4;
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[3], 128);
    // Four bytes that begin a GIF signature are not decoded.
    EXPECT_FALSE(decode_picture(std::vector<std::uint8_t>{'G', 'I', 'F', '8'}).has_value());
}

}  // namespace
}  // namespace kvo::codec
