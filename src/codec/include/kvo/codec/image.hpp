#pragma once
// The in-memory picture that moves through cover import: 8-bit samples,
// rows packed top to bottom, 3 (RGB) or 4 (RGBA, straight alpha) channels.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvo::codec {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Image {
    Size size;
    int channels = 3;
    // Left uninitialised on allocation: every decoder writes every sample.
    std::unique_ptr<std::uint8_t[]> pixels;

    [[nodiscard]] std::size_t stride() const {
        return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels);
    }
    [[nodiscard]] std::size_t byte_size() const { return stride() * size.height; }
    [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return pixels.get() + stride() * y; }
    [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const {
        return pixels.get() + stride() * y;
    }

    // Throws std::bad_alloc like any allocation; callers check the size
    // against the decode limit first.
    static Image allocate(Size size, int channels) {
        Image image{size, channels, nullptr};
        image.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(image.byte_size());
        return image;
    }
};

// How many bytes decoding may hold for one picture: 512 MiB.
#ifdef KVO_FUZZING
// In the fuzz targets' build, a tiny input declaring a picture just under
// the app's limit takes the instrumented decoders longer than a fuzz run
// gives one input (the cover child meets the same input with its CPU limit).
// A lower limit keeps the same checks in play.
inline constexpr std::uint64_t kDecodeLimitBytes = 32ull * 1024 * 1024;
#else
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;
#endif

}  // namespace kvo::codec
