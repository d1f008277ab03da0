// A PDF's first page through poppler, drawn by its own rasteriser on white
// at the size that fits the cover box, and encoded as it is drawn.

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "media.hpp"

namespace kvo::covers {

namespace {

constexpr double kBox = 768;

// poppler's complaints about a damaged file are not the answer: the reason
// given is the one line the failure says.
void quiet(const std::string&, void*) {}

}  // namespace

Result<std::vector<std::uint8_t>> document_cover(int fd, const std::string&) {
    poppler::set_debug_error_function(quiet, nullptr);
    // Read by poppler through the descriptor's own name, as it reads files:
    // a page at a time, never the whole file in memory.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file("/proc/self/fd/" + std::to_string(fd)));
    if (!document) return fail("PDF: the document is damaged or not a PDF");
    if (document->is_locked()) return fail("PDF: the document is locked with a password");
    if (document->pages() < 1) return fail("PDF: the document has no pages");
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) return fail("PDF: the first page cannot be read");
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double w = box.width(), h = box.height();
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return fail("PDF: the first page has no size");
    // The page's own turn is drawn: a page turned a quarter is sized across.
    const auto turn = page->orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(w, h);
    const double scale = kBox / std::max(w, h);
    const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_rgb24);
    // Encoded straight from poppler's picture of the page. Drawing the page
    // in bands would hold less of it at once (poppler draws into a picture
    // with an alpha plane and hands back a copy), but poppler then goes
    // through the page's whole content again for each band, which costs
    // more than it saves.
    const poppler::image drawn = renderer.render_page(page.get(), 72 * scale, 72 * scale, 0, 0, pw, ph);
    if (!drawn.is_valid() || drawn.width() != pw || drawn.height() != ph) return fail("PDF: the first page cannot be drawn");
    const codec::Size size{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)};
    codec::CoverJpegBands jpeg(size);
    // rgb24 rows are three bytes a pixel (R, G, B), bytes_per_row apart.
    jpeg.add({reinterpret_cast<const std::uint8_t*>(drawn.const_data()), size,
              static_cast<std::size_t>(drawn.bytes_per_row())});
    return jpeg.finish();
}

}  // namespace kvo::covers
