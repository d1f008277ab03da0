// Separable, one output row at a time: the vertical pass blends the few
// source rows that an output row needs into one row of floats, the
// horizontal pass then filters that row to the output width. No
// intermediate picture is ever held, only that one row.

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

// For each output sample: the first source sample it reads and its weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;  // into weights
    std::vector<float> weights;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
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
// vectorises, and where most of the time goes.
void accumulate_row(float* __restrict acc, const std::uint8_t* __restrict row, std::size_t n,
                    float weight) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += weight * static_cast<float>(row[i]);
}

template <int Channels>
void filter_row(const float* __restrict in, std::uint8_t* __restrict out, const Taps& taps,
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

}  // namespace

Image resample_lanczos3(const Image& src, Size size) {
    const Taps xs = make_taps(src.size.width, size.width);
    const Taps ys = make_taps(src.size.height, size.height);
    Image out = Image::allocate(size, src.channels);
    const std::size_t in_stride = src.stride();
    std::vector<float> acc(in_stride);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = ys.weights.data() + ys.offset[y];
        for (std::uint32_t k = 0; k < ys.count[y]; ++k)
            accumulate_row(acc.data(), src.row(ys.first[y] + k), in_stride, w[k]);
        if (src.channels == 4) {
            filter_row<4>(acc.data(), out.row(y), xs, size.width);
        } else {
            filter_row<3>(acc.data(), out.row(y), xs, size.width);
        }
    }
    return out;
}

}  // namespace kvo::codec
