/*
 * Measures video frames and draws waveform pictures for covers. frame_stats samples up to a 64×64
 * grid of a frame's pixels and returns the mean and the standard deviation of their luma.
 * frame_is_telling accepts a frame whose mean is neither near black nor near white and whose
 * contrast is not flat. FramePicker::offer takes frames in arrival order: it marks the first
 * telling one as taken, and until then it remembers the best-scoring frame. draw_waveform paints
 * an RGB picture of sound samples, one column per slice of samples, spanning from the slice's
 * lowest value to its highest around the middle row.
 */
#include "kvo/covers/pictures.hpp"

#include <algorithm>
#include <cmath>

namespace kvo::covers {

namespace {

// Below this mean a frame is black, above the other white; below the
// contrast it is flat. Luma units (0..255).
constexpr double kDarkest = 28, kBrightest = 235, kFlattest = 18;

// How good a frame that is not telling still is: its contrast, less the
// distance its mean lies outside the telling range.
double score(const FrameStats& s) {
    // Only a mean outside 28..235 costs anything: a mean of 20 lies 8 below kDarkest, so a frame
    // with contrast 30 scores 22.
    const double outside = s.mean < kDarkest ? kDarkest - s.mean : s.mean > kBrightest ? s.mean - kBrightest : 0;
    return s.contrast - outside;
}

}  // namespace

FrameStats frame_stats(const codec::Image& frame) {
    // An empty frame, or one with no pixel buffer, yields default-constructed stats without
    // reading anything.
    if (frame.size.width == 0 || frame.size.height == 0 || !frame.pixels) return {};
    // A 64×64 grid is plenty to tell a fade from a picture.
    constexpr std::uint32_t kGrid = 64;
    const std::uint32_t cols = std::min(kGrid, frame.size.width), rows = std::min(kGrid, frame.size.height);
    double sum = 0, sum_sq = 0;
    for (std::uint32_t gy = 0; gy < rows; ++gy) {
        // Each grid row reads the pixel row at the centre of its band. With a height of 480 and 64
        // rows, gy 0 gives 1·480/128 = 3 and gy 63 gives 127·480/128 = 476; the 64-bit product
        // keeps tall frames from overflowing.
        const std::uint32_t y = static_cast<std::uint32_t>((std::uint64_t{gy} * 2 + 1) * frame.size.height / (2 * rows));
        const std::uint8_t* row = frame.row(y);
        for (std::uint32_t gx = 0; gx < cols; ++gx) {
            const std::uint32_t x = static_cast<std::uint32_t>((std::uint64_t{gx} * 2 + 1) * frame.size.width / (2 * cols));
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(frame.channels);
            // The first three bytes of each pixel are read as R, G, B with the BT.601 luma
            // weights; channels is only the step between pixels.
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += luma;
            sum_sq += luma * luma;
        }
    }
    const double n = static_cast<double>(cols) * rows;
    const double mean = sum / n;
    // Contrast is sqrt(E[x²] − mean²); the max with zero stops rounding from producing a small
    // negative variance and a NaN.
    return {mean, std::sqrt(std::max(0.0, sum_sq / n - mean * mean))};
}

bool frame_is_telling(const FrameStats& s) {
    return s.mean >= kDarkest && s.mean <= kBrightest && s.contrast >= kFlattest;
}

bool FramePicker::offer(const FrameStats& stats) {
    if (done()) return false;
    // Every offered frame gets an index, telling or not, so best_ names a frame by its order of
    // arrival.
    const std::size_t index = seen_++;
    if (frame_is_telling(stats)) {
        best_ = index;
        taken_ = true;
        return true;
    }
    const double s = score(stats);
    // The first non-telling frame always becomes best; later ones replace it only with a strictly
    // higher score, so a tie keeps the earlier frame.
    if (!best_ || s > best_score_) {
        best_ = index;
        best_score_ = s;
    }
    return false;
}

codec::Image draw_waveform(std::span<const float> samples, codec::Size size) {
    codec::Image image = codec::Image::allocate(size, 3);
    // Every pixel gets kGround first, so silence or an empty span still gives a full ground
    // showing only the middle line.
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < size.width; ++x) std::copy(kGround, kGround + 3, row + 3 * x);
    }
    if (size.width == 0 || size.height == 0) return image;
    float peak = 0;
    for (const float s : samples)
        if (std::isfinite(s)) peak = std::max(peak, std::abs(s));
    const double mid = (size.height - 1) / 2.0;
    // The peak reaches 90% of the half height: with a height of 101, mid is 50, and with a peak of
    // 0.5 the scale is 90, so 0.5 lands on row 5. A peak of 0 gives scale 0.
    const double scale = peak > 0 ? 0.9 * mid / peak : 0;
    const auto paint = [&](std::uint32_t x, std::uint32_t y) { std::copy(kAccent, kAccent + 3, image.row(y) + 3 * x); };
    for (std::uint32_t x = 0; x < size.width; ++x) {
        const std::size_t from = samples.size() * x / size.width;
        // Column x covers samples [n·x/width, n·(x+1)/width), and always at least one: 1000
        // samples over 250 columns gives four each. With fewer samples than columns, neighbouring
        // columns repeat a sample.
        const std::size_t to = std::max(from + 1, samples.size() * (x + 1) / size.width);
        // Starting both at zero makes every bar reach the middle row; non-finite samples are
        // skipped.
        float lo = 0, hi = 0;
        for (std::size_t i = from; i < to && i < samples.size(); ++i) {
            if (!std::isfinite(samples[i])) continue;
            lo = std::min(lo, samples[i]);
            hi = std::max(hi, samples[i]);
        }
        // Rows grow downward, so hi gives the top row; clamping keeps both ends inside the image.
        const auto top = static_cast<std::uint32_t>(std::clamp(std::lround(mid - hi * scale), 0L, long(size.height - 1)));
        const auto bottom =
            static_cast<std::uint32_t>(std::clamp(std::lround(mid - lo * scale), 0L, long(size.height - 1)));
        for (std::uint32_t y = top; y <= bottom; ++y) paint(x, y);
        paint(x, static_cast<std::uint32_t>(std::lround(mid)));
    }
    return image;
}

}  // namespace kvo::covers
