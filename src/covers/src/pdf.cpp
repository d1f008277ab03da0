// A PDF's first page through poppler, drawn by cairo on white at the size
// that fits the cover box.

#include <cairo.h>
#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "media.hpp"

namespace kvo::covers {

namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

constexpr double kBox = 768;

}  // namespace

Result<codec::Image> first_page(int fd) {
    const int own = ::dup(fd);  // poppler closes the descriptor it is given
    if (own < 0) return fail("PDF: no descriptor left");
    ::lseek(own, 0, SEEK_SET);
    GError* error = nullptr;
    std::unique_ptr<PopplerDocument, Unref> document(poppler_document_new_from_fd(own, nullptr, &error));
    if (!document) {
        const std::string text = error ? error->message : "unreadable";
        g_clear_error(&error);
        return fail("PDF: " + text);
    }
    if (poppler_document_get_n_pages(document.get()) < 1) return fail("PDF: the document has no pages");
    std::unique_ptr<PopplerPage, Unref> page(poppler_document_get_page(document.get(), 0));
    if (!page) return fail("PDF: the first page cannot be read");
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return fail("PDF: the first page has no size");
    const double scale = kBox / std::max(w, h);
    const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("PDF: out of memory");
    {
        std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), scale, scale);
        poppler_page_render_for_printing(page.get(), cr.get());
    }
    cairo_surface_flush(surface.get());
    const auto size = codec::Size{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)};
    codec::Image image = codec::Image::allocate(size, 3);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    for (std::uint32_t y = 0; y < size.height; ++y) {
        // RGB24 pixels are native-endian 32-bit words: B, G, R, x in memory.
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + stride * y);
        std::uint8_t* out = image.row(y);
        for (std::uint32_t x = 0; x < size.width; ++x) {
            out[3 * x] = static_cast<std::uint8_t>(in[x] >> 16);
            out[3 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(in[x]);
        }
    }
    return image;
}

}  // namespace kvo::covers
