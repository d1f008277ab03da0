// GIF, BMP and TGA through gdk-pixbuf's loaders. The loaders allocate the
// whole picture as soon as they have read its header, so the size is read
// from the header here first and checked against the decode limit.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "more_decoders.hpp"

namespace kvo::codec {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8));
}

std::int32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
                                     (static_cast<std::uint32_t>(d[at + 2]) << 16) |
                                     (static_cast<std::uint32_t>(d[at + 3]) << 24));
}

std::uint32_t magnitude(std::int32_t v) {
    return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::uint32_t>(v);
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

Result<DecodedImage> decode_with_loader(std::span<const std::uint8_t> data, const char* type, const char* name,
                                        Size stored) {
    const std::string prefix = std::string(name) + ": ";
    if (stored.width == 0 || stored.height == 0) return fail(prefix + "the picture has no size");
    if (auto fits = check_decode_limit(stored, 4); !fits) return std::unexpected(fits.error());
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type(type, &error));
    if (!loader) {
        const std::string text = error ? error->message : "no loader";
        g_clear_error(&error);
        return fail(prefix + text);
    }
    const bool wrote = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), wrote ? &error : nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!wrote || !closed || !pixbuf) {
        const std::string text = error ? error->message : "the file is truncated or corrupt";
        g_clear_error(&error);
        return fail(prefix + text);
    }
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) || width <= 0 ||
        height <= 0)
        return fail(prefix + "unexpected pixel layout");
    const Size size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    KVO_TRY_VOID(check_decode_limit(size, 4));
    DecodedImage out;
    out.stored = size;
    out.image = Image::allocate(size, channels);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (std::uint32_t y = 0; y < size.height; ++y)
        std::memcpy(out.image.row(y), pixels + rowstride * y, out.image.stride());
    return out;
}

}  // namespace

Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data) {
    if (data.size() < 13) return fail("GIF: the file is truncated");
    return decode_with_loader(data, "gif", "GIF", {le16(data, 6), le16(data, 8)});
}

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> data) {
    if (data.size() < 26) return fail("BMP: the file is truncated");
    // The loader also allocates, before it checks them, a buffer as long as
    // the pixels' offset says and one as long as the info header says: both
    // must be what a real file holds.
    const std::int32_t header = le32(data, 14);
    const std::int32_t offset = le32(data, 10);
    constexpr std::int32_t kHeaders[] = {12, 16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kHeaders), std::end(kHeaders), header) == std::end(kHeaders))
        return fail("BMP: unknown header size");
    if (offset < 14 + header || static_cast<std::uint64_t>(offset) > data.size())
        return fail("BMP: the pixels' offset lies outside the file");
    // The OS/2 header (12 bytes) holds 16-bit sizes, the later ones 32-bit,
    // the height negative for rows stored top first.
    const bool core = header == 12;
    const Size stored = core ? Size{le16(data, 18), le16(data, 20)}
                             : Size{magnitude(le32(data, 18)), magnitude(le32(data, 22))};
    return decode_with_loader(data, "bmp", "BMP", stored);
}

Result<DecodedImage> decode_tga(std::span<const std::uint8_t> data) {
    if (data.size() < 18) return fail("TGA: the file is truncated");
    return decode_with_loader(data, "tga", "TGA", {le16(data, 12), le16(data, 14)});
}

}  // namespace kvo::codec
