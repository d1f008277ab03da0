/*
 * Encodes RGB pictures as baseline JPEG into a memory buffer through libjpeg, either in one call
 * (encode_cover_jpeg) or band by band (CoverJpegBands). Both paths run set_up, start, write_rows
 * and finish in that order. Each of those calls setjmp, so libjpeg's error jump makes it return
 * false, leaving the message in errors.message. CoverJpegBands keeps its first failure in
 * failure_, and any later add or finish reports that failure. Its finish also requires that
 * exactly the picture's height in rows was written.
 */
#include "jpeg_writer.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "cover_size.hpp"
#include "jpeg_error.hpp"
#include "kvo/codec/cover_pipeline.hpp"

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
    // jpeg_destroy_compress runs only once jpeg_create_compress has been reached. The output
    // buffer is freed whether or not encoding succeeded.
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
    // From here on, libjpeg writes the compressed bytes into buffer and size. They are complete
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&e->cinfo, &e->buffer, &e->size);
    e->cinfo.image_width = size.width;
    e->cinfo.image_height = size.height;
    e->cinfo.input_components = 3;
    e->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->cinfo);  // YCbCr, standard Huffman tables, JFIF header
    jpeg_set_quality(&e->cinfo, kQuality, TRUE);
    // This runs after jpeg_set_defaults, so it overrides that call's subsampled chroma with
    // full-resolution Y, Cb and Cr.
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

bool start(JpegEncoder* e) {
    if (setjmp(e->errors.jump)) return false;
    jpeg_start_compress(&e->cinfo, TRUE);
    return true;
}

bool write_rows(JpegEncoder* e, const std::uint8_t* rgb, std::size_t stride, std::uint32_t count) {
    if (setjmp(e->errors.jump)) return false;
    for (std::uint32_t y = 0; y < count; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * y);
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    return true;
}

bool finish(JpegEncoder* e) {
    if (setjmp(e->errors.jump)) return false;
    jpeg_finish_compress(&e->cinfo);
    return true;
}

}  // namespace

// The nested type held by unique_ptr is defined as the file-local JpegEncoder, so libjpeg's
// structs stay inside this file.
struct CoverJpegBands::Encoder : JpegEncoder {};

CoverJpegBands::CoverJpegBands(Size size) : size_(size), encoder_(std::make_unique<Encoder>()) {
    // Only sizes that cover_size leaves unchanged are accepted, so a picture not already brought
    // to the cover's size fails here.
    if (cover_size(size) != size || size.width == 0 || size.height == 0) {
        failure_ = "JPEG: the picture is not of the cover's size";
        return;
    }
    if (!set_up(encoder_.get(), size) || !start(encoder_.get())) failure_ = std::string("JPEG: ") + encoder_->errors.message;
}

CoverJpegBands::~CoverJpegBands() = default;

bool CoverJpegBands::add(RgbRows rows) {
    if (!failure_.empty()) return false;
    // written_ never exceeds the height, so the subtraction cannot wrap. For example, with height
    // 600 and 500 rows written, a band of 120 rows is refused, as is a stride shorter than width ×
    // 3.
    if (rows.size.width != size_.width || rows.size.height > size_.height - written_ || !rows.pixels ||
        rows.stride < std::size_t{rows.size.width} * 3) {
        failure_ = "JPEG: a band that does not fit the picture";
        return false;
    }
    if (!write_rows(encoder_.get(), rows.pixels, rows.stride, rows.size.height)) {
        failure_ = std::string("JPEG: ") + encoder_->errors.message;
        return false;
    }
    written_ += rows.size.height;
    return true;
}

Result<std::vector<std::uint8_t>> CoverJpegBands::finish() {
    if (failure_.empty() && written_ != size_.height) failure_ = "JPEG: rows missing";
    if (failure_.empty() && !kvo::codec::finish(encoder_.get())) failure_ = std::string("JPEG: ") + encoder_->errors.message;
    if (!failure_.empty()) return fail(failure_);
    // The result is a copy of libjpeg's buffer; the encoder's destructor frees the original.
    return std::vector<std::uint8_t>(encoder_->buffer, encoder_->buffer + encoder_->size);
}

Result<std::vector<std::uint8_t>> encode_cover_jpeg(const Image& rgb) {
    if (rgb.channels != 3) return fail("JPEG: the picture is not RGB");
    JpegEncoder e;
    if (!set_up(&e, rgb.size) || !start(&e) || !write_rows(&e, rgb.pixels.get(), rgb.stride(), rgb.size.height) ||
        !finish(&e))
        return fail(std::string("JPEG: ") + e.errors.message);
    return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace kvo::codec
