// libpng reports errors by longjmp. Every call into it happens inside a small
// function that calls setjmp and holds nothing with a destructor, so a jump
// never skips a C++ object; the owner of the libpng structs sits outside.

#include "png_decoder.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "exif_orientation.hpp"
#include "resample.hpp"

namespace kvo::codec {

namespace {

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[256];
};

extern "C" void on_png_error(png_structp png, png_const_charp text) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_read(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->pos < length) png_error(png, "unexpected end of file");
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

class PngReader {
  public:
    explicit PngReader(PngSource* source) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, on_png_error, on_png_warning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ != nullptr) png_set_read_fn(png_, source, on_png_read);
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[nodiscard]] bool ok() const { return info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

bool read_header(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    // The size is bounded by the decode limit, not by libpng's own default
    // of a million pixels a side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    return true;
}

// Asks for 8-bit RGB(A) whatever the stored layout; returns the channels
// and the number of interlace passes.
bool set_output_layout(png_structp png, png_infop info, int* channels, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *channels = png_get_channels(png, info);
    return true;
}

// Row by row, pass by pass: an interlaced picture fills in over the passes.
// No table of row pointers, whose size would follow the height alone.
bool read_rows(png_structp png, Image* image, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < image->size.height; ++y)
            png_read_row(png, image->row(y), nullptr);
    }
    return true;
}

// One pass, top to bottom, each row decoded straight into the resampler's
// ring: the whole picture is never held. The resampler neither allocates nor
// throws, so nothing here needs unwinding when libpng jumps out.
bool stream_rows(png_structp png, RowResampler* resampler, std::uint32_t height) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
        png_read_row(png, resampler->next_row(), nullptr);
        resampler->commit_row();
    }
    return true;
}

// Chunks after the image data (an eXIf may come late) are read for their
// content only: if the file ends early here, the picture is already whole.
void read_trailer(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return;
    png_read_end(png, info);
}

int orientation_of(png_structp png, png_infop info) {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) == 0 || exif == nullptr) return 1;
    return exif_orientation({exif, length});
}

// Bytes per pixel of the picture as stored, once expanded to whole bytes:
// what holding it decoded in its own layout takes.
std::uint64_t stored_bytes_per_pixel(png_structp png, png_infop info) {
    const int color = png_get_color_type(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    std::uint64_t channels = 3;
    if (color == PNG_COLOR_TYPE_GRAY) channels = trns ? 2 : 1;
    if (color == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
    if (color == PNG_COLOR_TYPE_RGB || color == PNG_COLOR_TYPE_PALETTE) channels = trns ? 4 : 3;
    if (color == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
    return channels * (png_get_bit_depth(png, info) == 16 ? 2 : 1);
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, TargetSizeFn target) {
    PngSource source{data.data(), data.size(), 0, {}};
    PngReader reader(&source);
    if (!reader.ok()) return fail("cannot start the PNG decoder");
    png_structp png = reader.png();
    png_infop info = reader.info();

    if (!read_header(png, info)) return fail(std::string("PNG: ") + source.message);
    const Size size{png_get_image_width(png, info), png_get_image_height(png, info)};
    KVO_TRY_VOID(check_decode_limit(size, stored_bytes_per_pixel(png, info)));

    int channels = 0;
    int passes = 1;
    if (!set_output_layout(png, info, &channels, &passes))
        return fail(std::string("PNG: ") + source.message);
    if (channels != 3 && channels != 4) return fail("PNG: unexpected pixel layout");
    KVO_TRY_VOID(check_decode_limit(size, static_cast<std::uint64_t>(channels)));

    // An eXIf chunk may come before the image data or after it; only the
    // first is known here. That is enough: the box size does not depend on
    // which way the picture is turned (cover_size treats width and height
    // alike), so every orientation gives the same size in the file's axes.
    const Size wanted = target != nullptr ? target(size, orientation_of(png, info)) : size;
    if (passes == 1 && wanted != size) {
        // An interlaced picture fills in over seven passes and must be held
        // whole; any other is shrunk as its rows arrive.
        RowResampler resampler(size, channels, wanted);
        if (!stream_rows(png, &resampler, size.height))
            return fail(std::string("PNG: ") + source.message);
        read_trailer(png, info);
        return DecodedImage{resampler.take(), size, orientation_of(png, info)};
    }

    DecodedImage out{Image::allocate(size, channels), size, 1};
    if (!read_rows(png, &out.image, passes)) return fail(std::string("PNG: ") + source.message);
    read_trailer(png, info);
    out.orientation = orientation_of(png, info);
    return out;
}

}  // namespace kvo::codec
