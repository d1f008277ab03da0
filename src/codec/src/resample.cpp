// Separable, one output row at a time: the vertical pass blends the few
// source rows that an output row needs into one row of floats, the
// horizontal pass then filters that row to the output width. No
// intermediate picture is ever held, only that one row; the row-by-row
// form holds, besides, only the source rows still needed.

#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kvo::codec {

namespace {

constexpr double kLobes = 3.0;

double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -kLobes || x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

ResampleTaps make_taps(std::uint32_t in, std::uint32_t out) {
    ResampleTaps taps;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.offset.resize(out);
    const double scale = static_cast<double>(in) / out;
    const double stretch = std::max(1.0, scale);  // widen the kernel when shrinking
    const double support = kLobes * stretch;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < out; ++i) {
        // Pixel centres line up: output centre i + 0.5 maps to source (i + 0.5) × scale.
        const double centre = (i + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
        const auto hi =
            static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
        w.clear();
        double sum = 0.0;
        for (std::int64_t j = lo; j < hi; ++j) {
            const double v = lanczos3((j + 0.5 - centre) / stretch);
            w.push_back(v);
            sum += v;
        }
        // Trim zero weights at both ends so the inner loops skip them.
        std::size_t b = 0, e = w.size();
        while (b < e && w[b] == 0.0) ++b;
        while (e > b && w[e - 1] == 0.0) --e;
        if (b == e || sum == 0.0) {  // cannot happen for in, out >= 1; stay safe
            const auto nearest = std::min<std::int64_t>(in - 1, static_cast<std::int64_t>(centre));
            taps.first[i] = static_cast<std::uint32_t>(nearest);
            taps.count[i] = 1;
            taps.offset[i] = taps.weights.size();
            taps.weights.push_back(1.0f);
            continue;
        }
        taps.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(b));
        taps.count[i] = static_cast<std::uint32_t>(e - b);
        taps.offset[i] = taps.weights.size();
        for (std::size_t k = b; k < e; ++k) taps.weights.push_back(static_cast<float>(w[k] / sum));
    }
    return taps;
}

std::uint8_t to_byte(float v) {
    const float r = std::round(v);
    return r <= 0.0f ? 0 : r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// acc[i] += weight × row[i] over one whole row: the loop the compiler
// vectorises, and where most of the time goes. Built twice, and the wider
// AVX2 form is picked at load time where the processor has it. Each element
// is still one rounded multiply and one rounded add (AVX2 brings no fused
// multiply-add), so both forms give the same bits.
__attribute__((target_clones("avx2", "default"))) void accumulate_row(
    float* __restrict acc, const std::uint8_t* __restrict row, std::size_t n, float weight) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += weight * static_cast<float>(row[i]);
}

template <int Channels>
void filter_row(const float* __restrict in, std::uint8_t* __restrict out, const ResampleTaps& taps,
                std::uint32_t out_width) {
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const float* w = taps.weights.data() + taps.offset[x];
        const float* p = in + std::size_t{taps.first[x]} * Channels;
        float sum[Channels] = {};
        for (std::uint32_t k = 0; k < taps.count[x]; ++k, p += Channels) {
            for (int c = 0; c < Channels; ++c) sum[c] += w[k] * p[c];
        }
        for (int c = 0; c < Channels; ++c) out[std::size_t{x} * Channels + c] = to_byte(sum[c]);
    }
}

// Output row y from the source rows it reads; `source_row(i)` gives source
// row i. Both forms of the resampler go through here, so they agree to the
// bit: the same weights, added in the same order.
template <class SourceRow>
void make_output_row(const ResampleTaps& xs, const ResampleTaps& ys, std::uint32_t y,
                     SourceRow source_row, std::size_t in_stride, int channels, float* acc,
                     std::uint8_t* out, std::uint32_t out_width) {
    std::fill(acc, acc + in_stride, 0.0f);
    const float* w = ys.weights.data() + ys.offset[y];
    for (std::uint32_t k = 0; k < ys.count[y]; ++k)
        accumulate_row(acc, source_row(ys.first[y] + k), in_stride, w[k]);
    if (channels == 4) {
        filter_row<4>(acc, out, xs, out_width);
    } else {
        filter_row<3>(acc, out, xs, out_width);
    }
}

// The fewest source rows a ring must hold. Output rows are made in order,
// each as soon as the rows it reads are in; at that moment the newest row
// in is the furthest any output row so far has read, and the oldest still
// needed is the first that this output row reads.
std::uint32_t ring_rows(const ResampleTaps& ys, std::uint32_t in_height) {
    std::uint32_t window = 1;
    std::uint32_t furthest = 0;
    for (std::size_t y = 0; y < ys.first.size(); ++y) {
        furthest = std::max(furthest, ys.first[y] + ys.count[y]);
        window = std::max(window, furthest - ys.first[y]);
    }
    return std::min(window, std::max(in_height, 1u));
}

}  // namespace

Image resample_lanczos3(const Image& src, Size size) {
    const ResampleTaps xs = make_taps(src.size.width, size.width);
    const ResampleTaps ys = make_taps(src.size.height, size.height);
    Image out = Image::allocate(size, src.channels);
    const std::size_t in_stride = src.stride();
    std::vector<float> acc(in_stride);
    const auto source_row = [&src](std::uint32_t i) { return src.row(i); };
    for (std::uint32_t y = 0; y < size.height; ++y) {
        make_output_row(xs, ys, y, source_row, in_stride, src.channels, acc.data(), out.row(y),
                        size.width);
    }
    return out;
}

RowResampler::RowResampler(Size in, int channels, Size out)
    : xs_(make_taps(in.width, out.width)),
      ys_(make_taps(in.height, out.height)),
      stride_(std::size_t{in.width} * static_cast<std::size_t>(channels)),
      window_(ring_rows(ys_, in.height)),
      ring_(std::make_unique_for_overwrite<std::uint8_t[]>(stride_ * window_)),
      acc_(stride_),
      out_(Image::allocate(out, channels)) {}

void RowResampler::commit_row() noexcept {
    ++rows_in_;
    const auto source_row = [this](std::uint32_t i) {
        return ring_.get() + (i % window_) * stride_;
    };
    while (rows_out_ < out_.size.height &&
           ys_.first[rows_out_] + ys_.count[rows_out_] <= rows_in_) {
        make_output_row(xs_, ys_, rows_out_, source_row, stride_, out_.channels, acc_.data(),
                        out_.row(rows_out_), out_.size.width);
        ++rows_out_;
    }
}

}  // namespace kvo::codec
