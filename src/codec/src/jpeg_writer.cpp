#include "jpeg_writer.hpp"

#include <cstdlib>
#include <string>

#include "jpeg_error.hpp"

namespace kvo::codec {

namespace {

constexpr int kQuality = 75;

struct JpegEncoder {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    bool created = false;
    // jpeg_mem_dest's buffer: malloc'd by libjpeg, grown by it, ours to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    JpegEncoder() = default;
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    ~JpegEncoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

bool set_up(JpegEncoder* e, Size size) {
    e->cinfo.err = install_jpeg_errors(&e->errors);
    if (setjmp(e->errors.jump)) return false;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    jpeg_mem_dest(&e->cinfo, &e->buffer, &e->size);
    e->cinfo.image_width = size.width;
    e->cinfo.image_height = size.height;
    e->cinfo.input_components = 3;
    e->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->cinfo);  // YCbCr, standard Huffman tables, JFIF header
    jpeg_set_quality(&e->cinfo, kQuality, TRUE);
    for (int c = 0; c < e->cinfo.num_components; ++c) {
        e->cinfo.comp_info[c].h_samp_factor = 1;
        e->cinfo.comp_info[c].v_samp_factor = 1;
    }
    e->cinfo.optimize_coding = FALSE;
    e->cinfo.write_JFIF_header = TRUE;
    e->cinfo.JFIF_major_version = 1;
    e->cinfo.JFIF_minor_version = 2;
    e->cinfo.density_unit = 0;
    e->cinfo.X_density = 1;
    e->cinfo.Y_density = 1;
    e->cinfo.write_Adobe_marker = FALSE;
    return true;
}

bool write_all(JpegEncoder* e, const std::uint8_t* rgb, std::size_t stride) {
    if (setjmp(e->errors.jump)) return false;
    jpeg_start_compress(&e->cinfo, TRUE);
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * e->cinfo.next_scanline);
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_cover_jpeg(const Image& rgb) {
    if (rgb.channels != 3) return fail("JPEG: the picture is not RGB");
    return encode_cover_jpeg(rgb.pixels.get(), rgb.size, rgb.stride());
}

Result<std::vector<std::uint8_t>> encode_cover_jpeg(const std::uint8_t* rgb, Size size, std::size_t stride) {
    JpegEncoder e;
    if (!set_up(&e, size) || !write_all(&e, rgb, stride)) return fail(std::string("JPEG: ") + e.errors.message);
    return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace kvo::codec
