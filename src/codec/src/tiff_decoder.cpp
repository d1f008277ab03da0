// TIFF through libtiff, from memory: the first directory, read as RGBA by
// libtiff's own conversion (any photometric, bit depth or compression it
// knows), left in the file's axes so that its orientation tag is applied
// like an EXIF orientation.

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "more_decoders.hpp"

namespace kvo::codec {

namespace {

struct Memory {
    std::span<const std::uint8_t> data;
    toff_t at = 0;
};

tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (size <= 0 || m->at >= m->data.size()) return 0;
    const auto n = std::min<toff_t>(static_cast<toff_t>(size), m->data.size() - m->at);
    std::memcpy(buf, m->data.data() + m->at, n);
    m->at += n;
    return static_cast<tsize_t>(n);
}

tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->data.size() : 0;
    m->at = base + off;
    return m->at;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data) {
    // Warnings about private tags and the like are not failures; what went
    // wrong is told by the call that fails.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    Memory memory{data};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecodeLimitBytes));
    std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpenExt("cover", "rm", &memory, read_proc, write_proc, seek_proc,
                                                            close_proc, size_proc, map_proc, unmap_proc,
                                                            options.get()));
    if (!tiff) return fail("TIFF: the file is truncated or corrupt");
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    if (width == 0 || height == 0) return fail("TIFF: the picture has no size");
    const Size stored{width, height};
    KVO_TRY_VOID(check_decode_limit(stored, 4));

    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), message)) return fail(std::string("TIFF: ") + message);
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tiff.get(), 0, message)) return fail(std::string("TIFF: ") + message);
    // Asking for the file's own orientation leaves the rows as stored.
    reader.req_orientation = orientation;
    DecodedImage out;
    out.stored = stored;
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    out.image = Image::allocate(stored, 4);
    // libtiff writes ABGR-packed 32-bit words, which are R, G, B, A in memory
    // on a little-endian machine.
    const int ok = TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(out.image.pixels.get()), width,
                                    height);
    TIFFRGBAImageEnd(&reader);
    if (!ok) return fail("TIFF: the file is truncated or corrupt");
    return out;
}

}  // namespace kvo::codec
