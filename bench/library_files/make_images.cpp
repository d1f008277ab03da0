// kvo_bench_make_images DIR: writes photo.jpg (6000×4000, 4:2:0, quality
// 90), photo_rgba.png (4000×3000 with a soft alpha) and photo.webp
// (4000×3000, lossy, quality 80). The content is photo-like: smooth
// shading, edges and fine grain, so neither codec gets an easy ride.

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Builds a row-major, interleaved 8-bit buffer of w×h pixels with 3 or 4 channels. The same seed
// gives the same pixels because grain is drawn in a fixed scan order.
std::vector<std::uint8_t> photo(int w, int h, int channels, unsigned seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-9, 9);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            // Two slow sine ramps give smooth shading; hills varies faster across x and is bent by
            // a sine of y.
            const double sky = 0.5 + 0.5 * std::sin(u * 7.1 + v * 3.3);
            const double hills = 0.5 + 0.5 * std::sin(u * 23.0 + std::sin(v * 11.0) * 2.0);
            // Cells of 97×131 pixels whose indices sum to a multiple of 5 form diagonal bands; for
            // example, the cell at x 0–96, y 0–130 has index sum 0.
            const bool shape = (x / 97 + y / 131) % 5 == 0;  // hard edges
            double rgb[3] = {60 + 150 * sky, 40 + 120 * hills, 90 + 100 * (1 - sky) * hills};
            // Inside a band the colour is flat except for green fading with height, so the band's
            // borders are sharp steps.
            if (shape) rgb[0] = 220, rgb[1] = 200 - 80 * v, rgb[2] = 40;
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * channels;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] + grain(rng), 0.0, 255.0));
            // Alpha falls from 255 on the left to about 51 on the right: 255 × (1.2 − u) stays
            // clamped at 255 until u passes 0.2 and gives 51 at u = 1.
            if (channels == 4)
                p[3] = static_cast<std::uint8_t>(
                    std::clamp(255.0 * (1.2 - u) + grain(rng), 0.0, 255.0));
        }
    }
    return px;
}

void write(const std::string& path, const std::uint8_t* data, std::size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // Exits with the system's error message if the file can't be opened or fewer than n bytes are
    // written.
    if (f == nullptr || std::fwrite(data, 1, n, f) != n) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

void write_jpeg(const std::string& path, int w, int h) {
    const auto px = photo(w, h, 3, 1);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buf itself; size holds its length after jpeg_finish_compress,
    // and buf is released with free.
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // in_color_space must be set before jpeg_set_defaults, which reads it.
    jpeg_set_defaults(&cinfo);  // 4:2:0, as cameras write
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(px.data() + static_cast<std::size_t>(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    write(path, buf, size);
    std::free(buf);
}

void write_png(const std::string& path, int w, int h) {
    const auto px = photo(w, h, 4, 2);
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<std::size_t>(y) * w * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_webp(const std::string& path, int w, int h) {
    const auto px = photo(w, h, 3, 3);
    std::uint8_t* out = nullptr;
    // The stride is w × 3 bytes per row; n is the encoded size, and out is released with WebPFree.
    const std::size_t n = WebPEncodeRGB(px.data(), w, h, w * 3, 80, &out);
    write(path, out, n);
    WebPFree(out);
}

}  // namespace

// DIR must already exist. Each pixel buffer is freed before the next image is made, and the JPEG's
// buffer alone is 6000 × 4000 × 3 = 72,000,000 bytes.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    write_jpeg(dir + "/photo.jpg", 6000, 4000);
    write_png(dir + "/photo_rgba.png", 4000, 3000);
    write_webp(dir + "/photo.webp", 4000, 3000);
    return 0;
}
