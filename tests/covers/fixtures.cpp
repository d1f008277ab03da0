/*
 * Builds and inspects the sample files for the cover tests. ffmpeg renders pictures, clips and
 * sounds from its lavfi test sources through a shell command, cairo draws the PDF, and the byte
 * and text helpers let tests copy or forge files. good_files makes the whole set once per process
 * in a temporary folder that lasts until the program ends. look_at decodes a JPEG cover into its
 * size, mean colour and luma spread, so tests can tell a real picture from a flat one.
 */
#include "fixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support/temp_dir.hpp"

namespace kvo::covers::testing {

// Success needs both a zero exit status and the output file on disk; -y lets a later run overwrite
// an earlier file.
bool ffmpeg(const std::string& args, const fs::path& out) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
    return std::system(command.c_str()) == 0 && fs::exists(out);
}

// Each loop pass draws the same two boxes and caption, and cairo_show_page closes that page, so
// `pages` sets the page count; the file is complete only once the surface is destroyed.
void make_pdf(const fs::path& out, int pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
        cairo_rectangle(cr, 50, 50, 495, 300);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.9, 0.2, 0.1);
        cairo_rectangle(cr, 50, 400, 200, 200);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 40);
        cairo_move_to(cr, 60, 700);
        cairo_show_text(cr, "Portada");
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Reads through the stream buffer, so every byte is kept, whitespace included.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Both statics last until the program exits, so every test shares the folder; the language runs
// the lambda once, and if it throws, the next call runs it again.
const fs::path& good_files() {
    static kvo::test::TempDir dir("kvo-cover-fixtures");
    static const bool made = [] {
        const fs::path d = dir.path();
        const std::string picture = "-f lavfi -i testsrc2=size=320x200 -frames:v 1";
        // The && chain stops at the first failed ffmpeg run and leaves the later files unmade.
        bool ok = ffmpeg(picture, d / "picture.png") && ffmpeg(picture, d / "picture.jpg") &&
                  ffmpeg(picture, d / "picture.webp") && ffmpeg(picture, d / "picture.gif") &&
                  ffmpeg(picture, d / "picture.bmp") && ffmpeg(picture, d / "picture.tga") &&
                  ffmpeg(picture, d / "picture.tif") &&
                  ffmpeg(picture + " -c:v libaom-av1 -still-picture 1 -cpu-used 8", d / "picture.avif");
        // Two seconds of black, then the moving test picture.
        ok = ok && ffmpeg("-f lavfi -i color=black:size=320x180:rate=25:duration=2 "
                          "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 "
                          "-f lavfi -i sine=frequency=330:duration=10 "
                          "-filter_complex \"[0][1]concat=n=2:v=1:a=0[v]\" -map \"[v]\" -map 2 "
                          "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest",
                          d / "clip.mp4");
        ok = ok && ffmpeg("-f lavfi -i color=black:size=320x180:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p",
                          d / "black.mp4");
        const std::string tone = "-f lavfi -i \"sine=frequency=220:duration=6\" -af \"volume=0.8\"";
        ok = ok && ffmpeg(tone, d / "song.mp3") && ffmpeg(tone, d / "song.flac") &&
             ffmpeg(tone + " -c:a aac", d / "song.m4a");
        // Needs song.mp3 and picture.jpg from the steps above; the JPEG is stream-copied in as a
        // second stream, tagged as the front cover.
        ok = ok && ffmpeg("-i '" + (d / "song.mp3").string() + "' -i '" + (d / "picture.jpg").string() +
                              "' -map 0 -map 1 -c copy -id3v2_version 3 -metadata:s:v comment=\"Cover (front)\"",
                          d / "tagged.mp3");
        ok = ok && ffmpeg("-i '" + (d / "song.flac").string() + "' -i '" + (d / "picture.png").string() +
                              "' -map 0 -map 1 -c copy -disposition:v attached_pic",
                          d / "tagged.flac");
        // The PDF is drawn even when an ffmpeg run failed, before the throw below.
        make_pdf(d / "doc.pdf");
        if (!ok) throw std::runtime_error("ffmpeg could not make the cover test files");
        return true;
    }();
    (void)made;
    return dir.path();
}

// Decodes `jpeg` from memory into RGB rows and folds every pixel into running sums. For example, a
// picture that is half luma 50 and half luma 150 has a mean of 100 and a mean square of 12500, so
// its spread is sqrt(12500 - 10000) = 50.
CoverLook look_at(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header is read and before decompression starts, so even a greyscale JPEG comes
    // out as three bytes per pixel, which the row buffer relies on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    CoverLook look{cinfo.output_width, cinfo.output_height};
    std::vector<std::uint8_t> row(static_cast<std::size_t>(cinfo.output_width) * 3);
    double sum = 0, sum_sq = 0, n = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (std::size_t x = 0; x < cinfo.output_width; ++x) {
            const double r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            const double y = 0.299 * r + 0.587 * g + 0.114 * b;
            sum += y;
            sum_sq += y * y;
            look.mean_r += r;
            look.mean_g += g;
            look.mean_b += b;
            ++n;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    const double mean = sum / n;
    // The variance is the mean of the squares minus the squared mean; the clamp stops rounding
    // from handing sqrt a tiny negative number for a flat picture.
    look.luma_spread = std::sqrt(std::max(0.0, sum_sq / n - mean * mean));
    look.mean_r /= n;
    look.mean_g /= n;
    look.mean_b /= n;
    return look;
}

}  // namespace kvo::covers::testing
