#pragma once
// The pure parts of cover making: which video frame stands for the video,
// and the waveform drawn for a sound that carries no picture. No decoding,
// no files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kvo/codec/image.hpp"

namespace kvo::covers {

// Brightness and contrast of a frame: the mean and the standard deviation of
// its luma (0..255), measured on a grid of samples.
struct FrameStats {
    double mean = 0;
    double contrast = 0;
};

[[nodiscard]] FrameStats frame_stats(const codec::Image& frame);

// A frame that is neither near black, near white nor nearly flat (a fade, a
// title card's ground).
[[nodiscard]] bool frame_is_telling(const FrameStats& stats);

// Picks the frame among those offered in order: the first telling one, or
// when none is, the best seen (the most contrast, a mean far from the ends).
class FramePicker {
  public:
    explicit FramePicker(std::size_t max_frames) : max_frames_(max_frames) {}

    // Offers the next frame; true when it is taken at once (telling).
    bool offer(const FrameStats& stats);
    // True once a telling frame was taken or the bound of frames was seen.
    [[nodiscard]] bool done() const { return taken_ || seen_ >= max_frames_; }
    // The index (in offering order) of the chosen frame; none if no frame came.
    [[nodiscard]] std::optional<std::size_t> chosen() const { return best_; }
    [[nodiscard]] std::size_t seen() const { return seen_; }

  private:
    std::size_t max_frames_;
    std::size_t seen_ = 0;
    bool taken_ = false;
    std::optional<std::size_t> best_;
    double best_score_ = -1;
};

// The colours of the page's dark theme the waveform is drawn in.
inline constexpr std::uint8_t kGround[3] = {0x0a, 0x0c, 0x12};
inline constexpr std::uint8_t kAccent[3] = {0x7c, 0x5c, 0xff};

// The size of a waveform cover.
inline constexpr codec::Size kWaveformSize{768, 432};

// A waveform of `samples` (mono, -1..1): one bar per column from the
// column's lowest to its highest sample, in the accent colour on the dark
// ground, scaled so the loudest sample reaches 90 % of the half height; a
// silent or empty sample gives the centre line alone. RGB.
[[nodiscard]] codec::Image draw_waveform(std::span<const float> samples, codec::Size size = kWaveformSize);

}  // namespace kvo::covers
