// The frame choice and the waveform, as pure functions.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kvo/covers/pictures.hpp"

namespace kvo::covers {
namespace {

// A frame of stripes: two grey levels, `low` and `high`.
codec::Image stripes(std::uint8_t low, std::uint8_t high) {
    codec::Image image = codec::Image::allocate({64, 36}, 3);
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) image.row(y)[3 * x + static_cast<std::uint32_t>(c)] = (x / 8) % 2 ? high : low;
    return image;
}

TEST(FrameChoice, StatsMeasureBrightnessAndContrast) {
    const auto flat = frame_stats(stripes(100, 100));
    EXPECT_NEAR(flat.mean, 100, 0.5);
    EXPECT_NEAR(flat.contrast, 0, 0.5);
    const auto striped = frame_stats(stripes(50, 150));
    EXPECT_NEAR(striped.mean, 100, 0.5);
    EXPECT_NEAR(striped.contrast, 50, 0.5);
}

TEST(FrameChoice, TellingFramesAreNeitherDarkNorBrightNorFlat) {
    struct Case {
        std::uint8_t low, high;
        bool telling;
    };
    const std::vector<Case> cases = {
        {0, 0, false},      // black
        {0, 30, false},     // a fade from black: dark, little contrast
        {240, 255, false},  // white
        {120, 130, false},  // a flat ground
        {40, 200, true},    {10, 120, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_is_telling(frame_stats(stripes(c.low, c.high))), c.telling)
            << int(c.low) << ".." << int(c.high);
}

TEST(FrameChoice, TheFirstTellingFrameIsTakenElseTheBestWithinTheBound) {
    struct Case {
        std::vector<FrameStats> frames;
        std::size_t bound;
        std::optional<std::size_t> chosen;
        std::size_t seen;
    };
    const FrameStats black{2, 1}, fade{20, 10}, dim{25, 30}, good{100, 50}, other{120, 60};
    const std::vector<Case> cases = {
        {{good, other}, 8, 0, 1},
        {{black, fade, good, other}, 8, 2, 3},
        {{black, fade, dim, black}, 8, 2, 4},  // none telling: the dim one has most to show
        {{black, black, black, good}, 3, 0, 3},  // the bound ends the search before the good frame
        {{}, 8, std::nullopt, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FramePicker picker(cases[i].bound);
        for (const auto& f : cases[i].frames)
            if (!picker.done()) picker.offer(f);
        EXPECT_EQ(picker.chosen(), cases[i].chosen) << "case " << i;
        EXPECT_EQ(picker.seen(), cases[i].seen) << "case " << i;
    }
}

bool is(const std::uint8_t* p, const std::uint8_t (&colour)[3]) {
    return p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
}

// How many rows of column `x` carry the accent.
std::uint32_t bar_height(const codec::Image& image, std::uint32_t x) {
    std::uint32_t n = 0;
    for (std::uint32_t y = 0; y < image.size.height; ++y) n += is(image.row(y) + 3 * x, kAccent);
    return n;
}

TEST(Waveform, BarsFollowTheSoundScaledToItsPeak) {
    // A loud half then a quiet half, at 1/4 of the loudness.
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i < 4000 ? 0.5 : 0.125) * std::sin(static_cast<double>(i) * 0.3));
    const codec::Image image = draw_waveform(samples, {200, 101});
    ASSERT_EQ(image.size, (codec::Size{200, 101}));
    // The loud half reaches 90 % of the half height each way (about 91 rows).
    EXPECT_NEAR(bar_height(image, 10), 91, 2);
    EXPECT_NEAR(bar_height(image, 150), 91 / 4.0, 2);
    EXPECT_TRUE(is(image.row(0) + 3 * 10, kGround));
    EXPECT_TRUE(is(image.row(50) + 3 * 150, kAccent));
}

TEST(Waveform, SilenceAndNoSampleGiveTheCentreLine) {
    for (const auto& samples : {std::vector<float>(8000, 0.0f), std::vector<float>{},
                                std::vector<float>{NAN, INFINITY}}) {
        const codec::Image image = draw_waveform(samples, {50, 21});
        for (std::uint32_t x = 0; x < 50; ++x) {
            EXPECT_EQ(bar_height(image, x), 1u);
            EXPECT_TRUE(is(image.row(10) + 3 * x, kAccent));
        }
    }
}

}  // namespace
}  // namespace kvo::covers
