// HEIF and AVIF through libheif: the primary picture, turned and mirrored by
// libheif itself as the file asks, so no orientation is left to apply.

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <string>

#include "more_decoders.hpp"

namespace kvo::codec {

namespace {

// Deleters that pair each libheif object with its own free or release call, so every early return
// below frees whatever has been obtained so far.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// libheif's message is used only when it is non-null and non-empty; otherwise a generic text
// follows the prefix.
Result<DecodedImage> heif_fail(const heif_error& error) {
    return fail(std::string("HEIF: ") + (error.message && *error.message ? error.message : "decoding failed"));
}

}  // namespace

Result<DecodedImage> decode_heif(std::span<const std::uint8_t> data) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return fail("HEIF: out of memory");
    // No side larger than a square picture within the decode limit.
    heif_context_set_maximum_image_size_limit(context.get(), 16384);
    // Without a copy, libheif reads straight from `data`, which must stay alive until the context
    // is freed when this function returns.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    if (error.code != heif_error_Ok) return heif_fail(error);
    heif_image_handle* raw_handle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
    if (error.code != heif_error_Ok) return heif_fail(error);
    // The handle is owned only after a successful call, because on failure raw_handle is never
    // set.
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
    const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0) return fail("HEIF: the picture has no size");
    const Size stored{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    // Checked at four bytes a pixel whatever the alpha, before any pixels are decoded.
    KVO_TRY_VOID(check_decode_limit(stored, 4));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* raw_image = nullptr;
    // Interleaved RGBA or RGB makes the single plane hold 4 or 3 bytes a pixel, matching the
    // channel count of the Image allocated below.
    error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok) return heif_fail(error);
    std::unique_ptr<heif_image, ImageRelease> image(raw_image);
    // The buffer follows the decoded image's own size rather than the handle's, and that size is
    // checked against the limit again before allocating.
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || iw <= 0 || ih <= 0) return fail("HEIF: decoding failed");
    DecodedImage out;
    out.stored = {static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih)};
    KVO_TRY_VOID(check_decode_limit(out.stored, 4));
    out.image = Image::allocate(out.stored, alpha ? 4 : 3);
    // Copied row by row because libheif's stride may be wider than a row of pixels; only
    // out.image.stride() bytes of each row are taken.
    for (std::uint32_t y = 0; y < out.stored.height; ++y)
        std::memcpy(out.image.row(y), plane + static_cast<std::size_t>(stride) * y, out.image.stride());
    return out;
}

}  // namespace kvo::codec
