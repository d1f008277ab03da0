#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvo/codec/image.hpp"

namespace kvo::codec {

// For each output sample along one axis: the first source sample it reads,
// how many it reads and their weights.
struct ResampleTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;  // into weights
    std::vector<float> weights;
};

// Resamples to `size` with a three-lobe Lanczos filter, stretched by the
// scale factor when shrinking so it also acts as the low-pass filter. The
// weights of each output sample are normalised to sum to one over the
// source samples inside the picture (a constant picture stays constant).
// Channels are filtered independently; results are rounded and clamped.
[[nodiscard]] Image resample_lanczos3(const Image& src, Size size);

// The same resampling for a picture that arrives one row at a time, top to
// bottom, as a decoder produces it: only the few source rows that the next
// output rows still need are held, in a ring. The result is byte for byte
// what resample_lanczos3 gives on the whole picture. Everything is
// allocated by the constructor (it may throw std::bad_alloc); next_row and
// commit_row allocate nothing and never throw, so they may run between
// calls into a C decoder that leaves by longjmp.
class RowResampler {
  public:
    RowResampler(Size in, int channels, Size out);

    // Where the next source row goes: in.width × channels bytes.
    [[nodiscard]] std::uint8_t* next_row() noexcept {
        return ring_.get() + (rows_in_ % window_) * stride_;
    }
    // The row at next_row() is written: makes every output row it completes.
    void commit_row() noexcept;
    // The finished picture: call once, after the last source row.
    [[nodiscard]] Image take() { return std::move(out_); }

    // How many source rows the ring holds for this resampling.
    [[nodiscard]] std::uint32_t window_rows() const noexcept { return window_; }

  private:
    ResampleTaps xs_, ys_;
    std::size_t stride_;
    std::uint32_t window_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::vector<float> acc_;
    Image out_;
    std::uint32_t rows_in_ = 0;
    std::uint32_t rows_out_ = 0;
};

}  // namespace kvo::codec
