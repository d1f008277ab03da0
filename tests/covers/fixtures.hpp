#pragma once
// Files for the cover tests, made on the spot: pictures of each format,
// videos and sounds by ffmpeg, PDFs drawn by cairo, and the broken ones cut
// or patched from them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvo::covers::testing {

namespace fs = std::filesystem;

// Runs ffmpeg (quiet, overwriting) with `args`; true when it made `out`.
bool ffmpeg(const std::string& args, const fs::path& out);

// A PDF of one page (`pages` pages) drawn with coloured boxes and text.
void make_pdf(const fs::path& out, int pages = 1);

std::vector<std::uint8_t> read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const fs::path& path, const std::string& text);

// The good files every test can use, made once per test program under a
// folder of its own: "picture.png", ".jpg", ".webp", ".gif", ".bmp", ".tga",
// ".tif", ".avif"; "clip.mp4" (a moving test picture after two seconds of
// black, with sound); "black.mp4" (black throughout); "song.mp3" (a tone
// with no picture), "tagged.mp3" (with a front cover), "song.flac",
// "tagged.flac", "song.m4a"; "doc.pdf".
const fs::path& good_files();

// The decoded cover: its size and whether it is more than one flat colour.
struct CoverLook {
    std::uint32_t width = 0, height = 0;
    double luma_spread = 0;  // the standard deviation of its luma
    double mean_r = 0, mean_g = 0, mean_b = 0;
};
CoverLook look_at(const std::vector<std::uint8_t>& jpeg);

}  // namespace kvo::covers::testing
