// A PDF's first page through poppler, drawn by its own rasteriser on white
// at the size that fits the cover box.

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

namespace {

// The first page drawn by poppler, at the size that fits the cover box.
Result<poppler::image> draw_first_page(int fd) {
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
    poppler::image drawn = renderer.render_page(page.get(), 72 * scale, 72 * scale, 0, 0, pw, ph);
    if (!drawn.is_valid() || drawn.width() != pw || drawn.height() != ph) return fail("PDF: the first page cannot be drawn");
    return drawn;
}

// rgb24 rows are three bytes a pixel (R, G, B), bytes_per_row apart.
codec::RgbRows rows_of(const poppler::image& drawn) {
    return {reinterpret_cast<const std::uint8_t*>(drawn.const_data()),
            codec::Size{static_cast<std::uint32_t>(drawn.width()), static_cast<std::uint32_t>(drawn.height())},
            static_cast<std::size_t>(drawn.bytes_per_row())};
}

}  // namespace

Result<std::vector<std::uint8_t>> document_cover(int fd, const std::string&) {
    // The JPEG is encoded from poppler's own picture of the page, with no
    // copy of it in between.
    const poppler::image drawn = KVO_TRY(draw_first_page(fd));
    auto jpeg = codec::cover_jpeg_from_rgb_rows(rows_of(drawn));
    if (!jpeg) return fail(std::move(jpeg.error().message));
    return std::move(*jpeg);
}

}  // namespace kvo::covers
