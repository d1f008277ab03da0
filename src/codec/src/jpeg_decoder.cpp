#include "jpeg_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "exif_orientation.hpp"
#include "jpeg_error.hpp"

#include <jerror.h>

namespace kvo::codec {

namespace {

// A progressive file can hold any number of scans, each a full pass over
// the picture; a few hundred is far beyond what any encoder writes.
constexpr int kMaxScans = 500;

struct JpegDecoder {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors{};
    jpeg_progress_mgr progress{};
    bool created = false;

    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    ~JpegDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

extern "C" void on_jpeg_progress(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(common->err);
        std::strcpy(manager->message, "too many progressive scans");
        std::longjmp(manager->jump, 1);
    }
}

bool create(JpegDecoder* d, const std::uint8_t* data, std::size_t size) {
    d->cinfo.err = install_jpeg_errors(&d->errors);
    if (setjmp(d->errors.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    // With a memory cap and no backing store, libjpeg fails instead of
    // growing past the limit (progressive files keep every coefficient).
    d->cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeLimitBytes);
    d->progress.progress_monitor = on_jpeg_progress;
    d->cinfo.progress = &d->progress;
    jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    return true;
}

bool read_header(JpegDecoder* d) {
    if (setjmp(d->errors.jump)) return false;
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool start(JpegDecoder* d) {
    if (setjmp(d->errors.jump)) return false;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

// Reads every output row into `rows`, which has room for all of them.
bool read_rows(JpegDecoder* d, std::uint8_t* rows, std::size_t stride) {
    if (setjmp(d->errors.jump)) return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW row = rows + stride * d->cinfo.output_scanline;
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    return true;
}

bool finish(JpegDecoder* d) {
    if (setjmp(d->errors.jump)) return false;
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

int orientation_of(const jpeg_decompress_struct& cinfo) {
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExif) continue;
        if (std::memcmp(m->data, kExif, sizeof kExif) != 0) continue;
        return exif_orientation({m->data + sizeof kExif, m->data_length - sizeof kExif});
    }
    return 1;
}

// The smallest n/8 scale leaving at least twice the target on both sides,
// or full scale when the picture is not being shrunk at all.
unsigned scale_eighths(Size stored, Size target) {
    if (target == stored) return 8;
    for (unsigned n = 1; n < 8; ++n) {
        const std::uint64_t w = (std::uint64_t{stored.width} * n + 7) / 8;
        const std::uint64_t h = (std::uint64_t{stored.height} * n + 7) / 8;
        if (w >= 2ull * target.width && h >= 2ull * target.height) return n;
    }
    return 8;
}

std::string failure(const JpegDecoder& d) {
    // libjpeg words the memory cap as a missing feature; say what it means.
    if (d.errors.pub.msg_code == JERR_NO_BACKING_STORE)
        return "JPEG: decoding needs more than the 512 MiB decode limit";
    return std::string("JPEG: ") + d.errors.message;
}

// Adobe's CMYK JPEGs (nearly all of them) store inverted ink values, so a
// channel times the inverted black is already the RGB value; the few
// without Adobe's marker store plain ink.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned flip = inverted ? 0 : 255;
        const unsigned k = cmyk[3] ^ flip;
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>(((cmyk[c] ^ flip) * k + 127) / 255);
    }
}

}  // namespace

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data, TargetSizeFn target) {
    JpegDecoder d;
    if (!create(&d, data.data(), data.size()) || !read_header(&d)) return fail(failure(d));

    const Size stored{d.cinfo.image_width, d.cinfo.image_height};
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    const int stored_channels = cmyk ? 4 : d.cinfo.num_components == 1 ? 1 : 3;
    KVO_TRY_VOID(check_decode_limit(stored, static_cast<std::uint64_t>(stored_channels)));

    DecodedImage out{{}, stored, orientation_of(d.cinfo)};
    const unsigned eighths = scale_eighths(stored, target(stored, out.orientation));
    d.cinfo.scale_num = eighths;
    d.cinfo.scale_denom = 8;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (!start(&d)) return fail(failure(d));

    const Size decoded{d.cinfo.output_width, d.cinfo.output_height};
    KVO_TRY_VOID(check_decode_limit(decoded, cmyk ? 4 : 3));
    if (cmyk) {
        Image ink = Image::allocate(decoded, 4);
        if (!read_rows(&d, ink.pixels.get(), ink.stride())) return fail(failure(d));
        out.image = Image::allocate(decoded, 3);
        for (std::uint32_t y = 0; y < decoded.height; ++y)
            cmyk_to_rgb(ink.row(y), out.image.row(y), decoded.width, d.cinfo.saw_Adobe_marker);
    } else {
        out.image = Image::allocate(decoded, 3);
        if (!read_rows(&d, out.image.pixels.get(), out.image.stride())) return fail(failure(d));
    }
    // Trailing garbage after the last scan does not spoil a complete picture.
    (void)finish(&d);
    return out;
}

}  // namespace kvo::codec
