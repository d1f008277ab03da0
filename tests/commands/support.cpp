/*
 * Helpers for the tests: writing, reading and listing scratch files, running a function in a
 * forked child under an optional rlimit, and building image bytes in memory. PNG, JPEG and WebP
 * files come from libpng, libjpeg and libwebp through callbacks that append to a vector or abort
 * on error. Extended and animated WebP, the TIFF orientation block and the header-only PNG are
 * assembled by hand from RIFF and PNG chunks using the shared byte writers and CRC.
 * decode_jpeg_file reads a JPEG back into packed RGB so tests can check pixels.
 */
#include "support.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <png.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

namespace kvo::commands::testing {

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // Truncates any existing file. A failed open leaves the stream bad, so the check after the
    // write also reports a file that could not be created.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    // A missing or unreadable file yields an empty vector rather than an error, because the
    // unopened stream's iterators compare equal at once.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // The error_code overloads make a missing root or an unreadable entry end the walk quietly
    // instead of throwing, leaving whatever was gathered so far.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        // is_directory follows links, so the symlink check keeps a link to a folder from gaining
        // the trailing '/'. Such a link is also not descended into.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.push_back(rel);
    }
    // Sorted so tests can compare listings regardless of the order in which the filesystem returns
    // entries.
    std::sort(out.begin(), out.end());
    return out;
}

// The header's in_child_with_file_limit passes the literal 1, which is only correct while
// RLIMIT_FSIZE has that value.
static_assert(RLIMIT_FSIZE == 1);

std::string in_child_with_limit(int resource, std::uint64_t bytes,
                                const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Without this, exceeding RLIMIT_FSIZE would kill the child with SIGXFSZ. Ignored, the
        // write instead fails with EFBIG, which is what fn is meant to observe.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both set to `bytes`, so the child cannot raise its own limit
        // again.
        const rlimit limit{bytes, bytes};
        if (resource >= 0) ::setrlimit(static_cast<__rlimit_resource>(resource), &limit);
        // The result travels back through the pipe, so fn's side effects stay in the child. If fn
        // crashes before the write, the parent receives an empty string.
        const std::string text = fn();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read returns 0 only once the child has exited or
    // closed its own end. Without that close the loop would never see EOF.
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's exit status is collected only to reap it. A child that crashed or wrote partly
    // is seen only through the text it managed to send.
    return text;
}

namespace {

// Installed as libpng's error callback, which must not return. Aborting turns any encoder error
// into a loud test failure.
extern "C" void png_abort(png_structp, png_const_charp msg) {
    std::fprintf(stderr, "test PNG writer: %s\n", msg);
    std::abort();
}

extern "C" void png_append(png_structp png, png_bytep data, png_size_t n) {
    // The io pointer is the output vector registered by png_set_write_fn in make_png.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Output goes to memory, so there is nothing to flush.
extern "C" void png_no_flush(png_structp) {}

// Replaces libjpeg's default error_exit. format_message fills `text` with the library's message
// before the abort.
extern "C" void jpeg_abort_test(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "test JPEG helper: %s\n", text);
    std::abort();
}

int channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            // Covers PNG_COLOR_TYPE_PALETTE, whose single sample per pixel is an index into the
            // palette.
            return 1;  // palette: one index
    }
}

void put_u32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_u24le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 24; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the reflected
        // CRC-32 polynomial is xored in only for odd values. This is the bitwise form of PNG's
        // CRC; over the bytes "IEND" it gives 0xAE426082.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void png_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    // The length counts only the data, not the type or the CRC.
    put_u32be(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, hence the start is taken after the
    // length is written.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32be(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth,
                                   const PixelFn& pixel, const std::vector<std::uint8_t>& exif,
                                   PngOptions options) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_abort, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, w, h, bit_depth, color_type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 trades size for speed, since the tests only need valid files.
    png_set_compression_level(png, 1);
    std::vector<png_color> palette;
    std::vector<png_byte> trns;
    // Entries are appended in first-seen order, scanning rows top to bottom. tRNS keeps one alpha
    // value per palette entry, so a colour differing only in alpha gets its own entry.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // One palette entry per distinct pixel, up to 256; fine for the
        // few-colour pictures the tests draw.
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba p = pixel(x, y);
                bool found = false;
                for (std::size_t i = 0; i < palette.size(); ++i) {
                    if (palette[i].red == p.r && palette[i].green == p.g &&
                        palette[i].blue == p.b && trns[i] == p.a)
                        found = true;
                }
                if (!found) {
                    palette.push_back({p.r, p.g, p.b});
                    trns.push_back(p.a);
                }
            }
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    }
    // Set before png_write_info, the eXIf chunk is written ahead of the image data.
    if (!exif.empty() && !options.exif_after_data) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                       const_cast<png_bytep>(exif.data()));
    }
    png_write_info(png, info);
    // Below 8 bits, rows are given one sample a byte and packed by libpng.
    if (bit_depth < 8) png_set_packing(png);
    const int ch = channels_of(color_type);
    // Sixteen-bit samples use two identical bytes, e.g. 0x80 is stored as 0x8080.
    const int bytes = bit_depth == 16 ? 2 : 1;
    // For example, w = 10 in RGBA at 16 bits gives 10 × 4 × 2 = 80 bytes per row.
    const std::size_t stride = std::size_t{w} * ch * bytes;
    std::vector<std::uint8_t> pixels(stride * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = pixels.data() + stride * y;
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            std::uint8_t v[4] = {p.r, p.g, p.b, p.a};
            if (color_type == PNG_COLOR_TYPE_GRAY) v[0] = p.r;
            if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
                v[0] = static_cast<std::uint8_t>(p.r >> (8 - bit_depth));
            if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) v[0] = p.r, v[1] = p.a;
            if (color_type == PNG_COLOR_TYPE_PALETTE) {
                // Palette entries are unique, so at most one index matches this pixel.
                for (std::size_t i = 0; i < palette.size(); ++i) {
                    if (palette[i].red == p.r && palette[i].green == p.g &&
                        palette[i].blue == p.b && trns[i] == p.a)
                        v[0] = static_cast<std::uint8_t>(i);
                }
            }
            for (int c = 0; c < ch; ++c) {
                for (int b = 0; b < bytes; ++b) row[(std::size_t{x} * ch + c) * bytes + b] = v[c];
            }
        }
    }
    // png_write_image writes the seven passes of an interlaced picture itself.
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + stride * y;
    png_write_image(png, rows.data());
    // Set after png_write_image, the chunk is written by png_write_end, after the image data.
    if (!exif.empty() && options.exif_after_data) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                       const_cast<png_bytep>(exif.data()));
    }
    png_write_end(png, info);
    // Frees both the write struct and the info struct. The bytes already live in `out`.
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> make_jpeg(std::uint32_t w, std::uint32_t h, const PixelFn& pixel,
                                    const std::vector<std::uint8_t>& exif, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = jpeg_abort_test;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates `buffer` and grows it as needed. It must be released with free once
    // compression has finished.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // This must come after jpeg_set_defaults, which would reset the sampling factors.
    for (int c = 0; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    // TRUE writes all tables. Markers may only be written after this call and before the first
    // scanline.
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty()) {
        // The APP1 payload is the "Exif" identifier followed by two zero bytes and then the TIFF
        // block.
        std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    // next_scanline advances by one with each jpeg_write_scanlines call, so it doubles as the row
    // counter.
    while (cinfo.next_scanline < h) {
        const std::uint32_t y = cinfo.next_scanline;
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> make_cmyk_jpeg(std::uint32_t w, std::uint32_t h,
                                         std::array<std::uint8_t, 4> cmyk) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = jpeg_abort_test;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);  // also writes the Adobe marker
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    // Every row is identical, so it is filled once and reused for all h scanlines.
    for (std::uint32_t x = 0; x < w; ++x) std::copy(cmyk.begin(), cmyk.end(), row.begin() + x * 4);
    while (cinfo.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> make_webp(std::uint32_t w, std::uint32_t h, const PixelFn& pixel,
                                    bool alpha, const std::vector<std::uint8_t>& exif) {
    const int ch = alpha ? 4 : 3;
    // The buffer is packed with no padding. The stride passed to the encoder below is w × ch
    // bytes.
    std::vector<std::uint8_t> px(std::size_t{w} * h * ch);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            std::uint8_t* d = px.data() + (std::size_t{y} * w + x) * ch;
            d[0] = p.r, d[1] = p.g, d[2] = p.b;
            if (alpha) d[3] = p.a;
        }
    }
    std::uint8_t* encoded = nullptr;
    const std::size_t n =
        alpha ? WebPEncodeLosslessRGBA(px.data(), static_cast<int>(w), static_cast<int>(h),
                                       static_cast<int>(w * 4), &encoded)
              : WebPEncodeLosslessRGB(px.data(), static_cast<int>(w), static_cast<int>(h),
                                      static_cast<int>(w * 3), &encoded);
    // The encoders return 0 on failure, e.g. for a zero or oversized dimension.
    if (n == 0) std::abort();
    std::vector<std::uint8_t> simple(encoded, encoded + n);
    WebPFree(encoded);
    // Without EXIF the encoder's simple RIFF file is returned unchanged.
    if (exif.empty()) return simple;

    // Rebuild as an extended file: VP8X (alpha and EXIF flags), the image
    // chunk of the simple file, then the EXIF chunk.
    std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    // The VP8X payload is ten bytes: a flags byte, three reserved bytes, then width−1 and height−1
    // in 24 bits each, so w = 320 is stored as 319.
    put_u32le(body, 10);
    body.push_back(static_cast<std::uint8_t>(0x08 | (alpha ? 0x10 : 0)));
    body.insert(body.end(), {0, 0, 0});
    put_u24le(body, w - 1);
    put_u24le(body, h - 1);
    // The first 12 bytes of the simple file are its RIFF header ("RIFF", size, "WEBP"). Skipping
    // them leaves just the image chunk.
    body.insert(body.end(), simple.begin() + 12, simple.end());
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    put_u32le(body, static_cast<std::uint32_t>(exif.size()));
    body.insert(body.end(), exif.begin(), exif.end());
    // RIFF chunks are padded to even length. The size field written above excludes the pad byte.
    if (exif.size() % 2 != 0) body.push_back(0);
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after the size field, starting with "WEBP".
    put_u32le(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> make_animated_webp(std::uint32_t cw, std::uint32_t ch, std::uint32_t fx,
                                             std::uint32_t fy, std::uint32_t fw, std::uint32_t fh,
                                             const PixelFn& pixel) {
    auto frame_chunk = [](const std::vector<std::uint8_t>& simple) {
        // Calls make_webp without EXIF, so the input is always a simple file whose image chunk
        // starts at byte 12.
        return std::vector<std::uint8_t>(simple.begin() + 12, simple.end());  // VP8L chunk
    };
    auto anmf = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> c = {'A', 'N', 'M', 'F'};
        // Sixteen bytes of frame header (five 24-bit fields and a flags byte) precede the frame's
        // image chunk.
        put_u32le(c, static_cast<std::uint32_t>(16 + data.size()));
        // Frame offsets are stored halved, so an odd fx or fy is rounded down by one pixel.
        put_u24le(c, x / 2);
        put_u24le(c, y / 2);
        put_u24le(c, w - 1);
        put_u24le(c, h - 1);
        put_u24le(c, 100);  // duration
        c.push_back(0x02);  // no blending, no disposal
        c.insert(c.end(), data.begin(), data.end());
        if (c.size() % 2 != 0) c.push_back(0);
        return c;
    };
    std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put_u32le(body, 10);
    // There is no EXIF flag here, unlike make_webp.
    body.push_back(0x02 | 0x10);  // animation, alpha
    body.insert(body.end(), {0, 0, 0});
    put_u24le(body, cw - 1);
    put_u24le(body, ch - 1);
    // The ANIM payload is six zero bytes: the background colour and the loop count.
    body.insert(body.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto first = anmf(fx, fy, fw, fh, frame_chunk(make_webp(fw, fh, pixel, true)));
    // The second frame covers the whole canvas in opaque black, so any decoder that shows it turns
    // the picture black.
    const auto second = anmf(0, 0, cw, ch,
                             frame_chunk(make_webp(
                                 cw, ch,
                                 [](auto, auto) {
                                     return Rgba{0, 0, 0, 255};
                                 },
                                 true)));
    body.insert(body.end(), first.begin(), first.end());
    body.insert(body.end(), second.begin(), second.end());
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    put_u32le(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> exif_with_orientation(int orientation) {
    // The entry is tag 0x0112 with type 3 (SHORT) and count 1. The value sits in the first bytes
    // of the 4-byte value field, and orientations above 255 are truncated by the cast.
    return {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
            1,    0,                        // one entry
            0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
            0,    0,    0,  0, 0, 0, 0};  // no next IFD
}

std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_u32be(ihdr, w);
    put_u32be(ihdr, h);
    // Bit depth 8, colour type 2 (RGB), and default compression, filter and interlace, so the
    // header claims w × h RGB pixels whatever the IDAT holds.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01});
    png_chunk(out, "IEND", {});
    return out;
}

DecodedJpeg decode_jpeg_file(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = jpeg_abort_test;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set between reading the header and starting decompression, so libjpeg delivers three-channel
    // rows whatever colour space the file stores. A conversion it cannot make goes to
    // jpeg_abort_test.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    DecodedJpeg out{cinfo.output_width, cinfo.output_height, {}};
    out.rgb.resize(std::size_t{out.width} * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is decoded straight into its place in the packed RGB buffer, at row index
        // × width × 3.
        JSAMPROW r = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

}  // namespace kvo::commands::testing
