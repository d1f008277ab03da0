// import_cover_to_library end to end: real picture files in, stored JPEG
// files out, checked by decoding them again.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <regex>

#include "kvo/commands/commands.hpp"
#include "jpeg_markers.hpp"
#include "kvo/base/uuid.hpp"
#include "support.hpp"

namespace kvo::commands {
namespace {

namespace fs = testing::fs;
using testing::DecodedJpeg;
using testing::PixelFn;
using testing::Rgba;
using testing::TempDir;
using testing::tree;
using testing::write_file;

// Wraps a temporary folder whose "lib" subfolder is the library root, so source files written by
// put sit beside the root rather than inside it. The constructor makes only the root, leaving
// assets/ and covers/ for the code under test to create.
struct Library {
    TempDir dir;
    fs::path root() const { return dir.path() / "lib"; }
    Library() { fs::create_directory(root()); }

    // Writes the bytes under the temporary folder, overwriting any earlier file of that name, and
    // returns the path. This lets a loop reuse one name for every case.
    fs::path put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        write_file(dir.path() / name, bytes);
        return dir.path() / name;
    }
    // On success the result is the stored picture's path relative to the root, which callers join
    // to root() to read the file.
    Result<std::string> import(const fs::path& source) const {
        return import_cover_to_library(root().string(), source.string());
    }
    // Imports and decodes the stored picture; fails the test on error.
    DecodedJpeg import_and_decode(const std::string& name,
                                  const std::vector<std::uint8_t>& bytes) const {
        auto rel = import(put(name, bytes));
        EXPECT_TRUE(rel) << name << ": " << (rel ? "" : rel.error().message);
        // An empty DecodedJpeg comes back on failure, which is why callers assert a nonzero width
        // before sampling pixels.
        if (!rel) return {};
        return testing::decode_jpeg_file(testing::read_file(root() / *rel));
    }
    // Lists what lies under covers/; used to count stored pictures and to confirm that failures
    // leave none.
    std::vector<std::string> covers() const { return tree(root() / "covers"); }
};

// The coordinates are ignored, so every pixel gets the same colour.
PixelFn solid(Rgba p) {
    return [p](std::uint32_t, std::uint32_t) { return p; };
}

// Each quadrant its own colour, so every turn and mirror is told apart.
constexpr Rgba kRed{230, 20, 20, 255}, kGreen{20, 200, 40, 255}, kBlue{30, 40, 220, 255},
    kWhite{250, 250, 250, 255};
PixelFn quadrants(std::uint32_t w, std::uint32_t h) {
    return [w, h](std::uint32_t x, std::uint32_t y) {
        // The split falls at half the size with integer division: for a width of 40, x 0..19 is
        // left and 20..39 is right.
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    };
}

void expect_near(Rgba got, Rgba want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// The colours at the centres of the four quadrants: TL, TR, BL, BR.
void expect_quadrants(const DecodedJpeg& j, std::array<Rgba, 4> want, const std::string& what) {
    // Sampling at a quarter and three quarters keeps away from the quadrant borders, where JPEG
    // blends the colours; for 40x30 the points are x 10 and 30, y 7 and 22. The tolerance of 12
    // absorbs compression loss.
    const std::uint32_t x0 = j.width / 4, x1 = j.width * 3 / 4;
    const std::uint32_t y0 = j.height / 4, y1 = j.height * 3 / 4;
    expect_near(j.at(x0, y0), want[0], 12, what + " top left");
    expect_near(j.at(x1, y0), want[1], 12, what + " top right");
    expect_near(j.at(x0, y1), want[2], 12, what + " bottom left");
    expect_near(j.at(x1, y1), want[3], 12, what + " bottom right");
}

TEST(ImportCover, StoresAFreshlyNamedBaselineJpeg) {
    Library lib;
    const auto png =
        lib.put("photo.png", testing::make_png(40, 30, PNG_COLOR_TYPE_RGB, 8, quadrants(40, 30)));
    auto first = lib.import(png);
    auto second = lib.import(png);
    ASSERT_TRUE(first && second);
    // The stored name must be covers/cover_ followed by 36 characters of UUID text and .jpg.
    const std::regex shape("covers/cover_([0-9a-f-]{36})\\.jpg");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*first, match, shape)) << *first;
    EXPECT_TRUE(is_uuid_text(match[1]));
    // "covers/" is 7 characters; "cover_" (6), the UUID (36) and ".jpg" (4) make the other 46.
    EXPECT_EQ(first->size(), 7u + 46u);
    // Importing the same source twice yields two distinct names and two files, not an overwrite.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(lib.covers().size(), 2u);
    EXPECT_TRUE(fs::exists(png)) << "the source is only read";

    const auto bytes = testing::read_file(lib.root() / *first);
    // The stored bytes must keep the exact header form, at the source's own 40x30 size since it
    // already fits.
    testing::expect_cover_jpeg_form(testing::parse_jpeg_markers(bytes), {40, 30});
    expect_quadrants(testing::decode_jpeg_file(bytes), {kRed, kGreen, kBlue, kWhite}, "png");
}

// Each case pairs a source size with the size the stored picture must have. No side exceeds 768,
// the aspect is kept, smaller pictures stay as they are and no side drops below 1.
TEST(ImportCover, SizesFollowTheBox) {
    struct Case {
        codec::Size in, out;
    };
    // For 1000x500 the factor 768/1000 gives 768x384. 1001x333 is expected at 767x255, one short
    // of 768 in width, and 4000x1 keeps its single row.
    const std::vector<Case> cases = {
        {{1000, 500}, {768, 384}}, {{500, 1000}, {384, 768}}, {{768, 768}, {768, 768}},
        {{90, 60}, {90, 60}},      {{1001, 333}, {767, 255}}, {{4000, 1}, {768, 1}},
        {{1, 4000}, {1, 768}},
    };
    Library lib;
    for (const Case& c : cases) {
        const auto png = testing::make_png(c.in.width, c.in.height, PNG_COLOR_TYPE_RGB, 8,
                                           quadrants(c.in.width, c.in.height));
        const DecodedJpeg j = lib.import_and_decode("in.png", png);
        EXPECT_EQ(j.width, c.out.width) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(j.height, c.out.height) << c.in.width << "x" << c.in.height;
    }
}

// Every case holds the same 64x48 quadrant picture, so one check verifies that the decoder is
// chosen from the bytes whatever the file name says. The cases include a progressive JPEG, a
// 16-bit PNG and a name whose bytes are not valid UTF-8.
TEST(ImportCover, FormatComesFromTheContentNotTheName) {
    Library lib;
    const PixelFn q = quadrants(64, 48);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"png-named.jpg", testing::make_png(64, 48, PNG_COLOR_TYPE_RGB, 8, q)},
        {"jpeg-named.png", testing::make_jpeg(64, 48, q)},
        {"webp-named.gif", testing::make_webp(64, 48, q, false)},
        {"progressive", testing::make_jpeg(64, 48, q, {}, true)},
        {"no extension", testing::make_png(64, 48, PNG_COLOR_TYPE_RGB, 16, q)},
        {std::string("non-utf8-\xff\xfe.png"), testing::make_png(64, 48, PNG_COLOR_TYPE_RGB, 8, q)},
    };
    for (const Case& c : cases) {
        const DecodedJpeg j = lib.import_and_decode(c.name, c.bytes);
        ASSERT_EQ(j.width, 64u) << c.name;
        expect_quadrants(j, {kRed, kGreen, kBlue, kWhite}, c.name);
    }
}

// The expected grey comes from blending onto a background of 20. Half white at alpha 128 gives 20
// + 235 x 128 / 255, about 138; alpha 0 leaves 20; alpha 255 keeps the colour.
TEST(ImportCover, EveryLayoutWithAlphaIsFlattenedOntoDarkGrey) {
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        Rgba want;
    };
    const Rgba half_white{255, 255, 255, 128}, clear{200, 100, 50, 0}, opaque{200, 100, 50, 255};
    std::vector<Case> cases;
    // RGBA and grey with alpha are each built at 8 and 16 bits per channel, so every PNG alpha
    // layout is covered.
    for (int depth : {8, 16}) {
        const std::string d = std::to_string(depth) + "-bit ";
        cases.push_back({d + "RGBA half white",
                         testing::make_png(16, 16, PNG_COLOR_TYPE_RGBA, depth, solid(half_white)),
                         {138, 138, 138, 255}});
        cases.push_back({d + "RGBA transparent",
                         testing::make_png(16, 16, PNG_COLOR_TYPE_RGBA, depth, solid(clear)),
                         {20, 20, 20, 255}});
        cases.push_back({d + "RGBA opaque",
                         testing::make_png(16, 16, PNG_COLOR_TYPE_RGBA, depth, solid(opaque)),
                         {200, 100, 50, 255}});
        cases.push_back({d + "grey+alpha half white",
                         testing::make_png(16, 16, PNG_COLOR_TYPE_GA, depth, solid(half_white)),
                         {138, 138, 138, 255}});
        cases.push_back(
            {d + "grey+alpha transparent",
             testing::make_png(16, 16, PNG_COLOR_TYPE_GA, depth, solid({90, 90, 90, 0})),
             {20, 20, 20, 255}});
    }
    cases.push_back({"palette with transparency",
                     testing::make_png(16, 16, PNG_COLOR_TYPE_PALETTE, 8, solid(half_white)),
                     {138, 138, 138, 255}});
    cases.push_back({"WebP with alpha",
                     testing::make_webp(16, 16, solid(half_white), true),
                     {138, 138, 138, 255}});
    cases.push_back(
        {"WebP transparent", testing::make_webp(16, 16, solid(clear), true), {20, 20, 20, 255}});
    // Also when the picture is shrunk first.
    cases.push_back({"large RGBA half white",
                     testing::make_png(1600, 900, PNG_COLOR_TYPE_RGBA, 8, solid(half_white)),
                     {138, 138, 138, 255}});

    Library lib;
    for (const Case& c : cases) {
        const DecodedJpeg j = lib.import_and_decode("alpha.png", c.bytes);
        ASSERT_GT(j.width, 0u) << c.what;
        // Both the centre and the corner pixel are checked, within 2, to show the flattening
        // covers the whole picture.
        expect_near(j.at(j.width / 2, j.height / 2), c.want, 2, c.what);
        expect_near(j.at(0, 0), c.want, 2, c.what);
    }
}

TEST(ImportCover, LayoutsWithoutAlphaKeepTheirColours) {
    const Rgba grey{120, 120, 120, 255}, colour{200, 100, 50, 255};
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        Rgba want;
    };
    const std::vector<Case> cases = {
        {"grey 8", testing::make_png(16, 16, PNG_COLOR_TYPE_GRAY, 8, solid(grey)), grey},
        {"grey 16", testing::make_png(16, 16, PNG_COLOR_TYPE_GRAY, 16, solid(grey)), grey},
        {"RGB 16", testing::make_png(16, 16, PNG_COLOR_TYPE_RGB, 16, solid(colour)), colour},
        {"palette", testing::make_png(16, 16, PNG_COLOR_TYPE_PALETTE, 8, solid(colour)), colour},
        {"JPEG", testing::make_jpeg(16, 16, solid(colour)), colour},
        {"WebP", testing::make_webp(16, 16, solid(colour), false), colour},
    };
    Library lib;
    for (const Case& c : cases) {
        const DecodedJpeg j = lib.import_and_decode("in", c.bytes);
        ASSERT_GT(j.width, 0u) << c.what;
        // Opaque layouts must come through unchanged apart from JPEG loss; this is checked at the
        // centre (8, 8) of a 16x16 picture within 3.
        expect_near(j.at(8, 8), c.want, 3, c.what);
    }
}

TEST(ImportCover, OrientationIsAppliedBeforeSizing) {
    // TL, TR, BL, BR as shown, for a stored picture red/green over blue/white.
    const std::array<std::array<Rgba, 4>, 9> shown = {{
        {},
        {kRed, kGreen, kBlue, kWhite},  // 1 as stored
        {kGreen, kRed, kWhite, kBlue},  // 2 mirrored
        {kWhite, kBlue, kGreen, kRed},  // 3 half turn
        {kBlue, kWhite, kRed, kGreen},  // 4 upside down mirror
        {kRed, kBlue, kGreen, kWhite},  // 5 transposed
        {kBlue, kRed, kWhite, kGreen},  // 6 quarter turn clockwise
        {kWhite, kGreen, kBlue, kRed},  // 7 transversed
        {kGreen, kWhite, kRed, kBlue},  // 8 quarter turn anticlockwise
    }};
    Library lib;
    // Entry 0 of shown stays empty because orientation values run from 1 to 8.
    for (int o = 1; o <= 8; ++o) {
        const auto exif = testing::exif_with_orientation(o);
        const PixelFn q = quadrants(80, 40);
        // Orientations 5 to 8 swap the axes, so the 80x40 source is stored as 40x80.
        const bool swap = o >= 5;
        struct Source {
            std::string what;
            std::vector<std::uint8_t> bytes;
        };
        const std::vector<Source> sources = {
            {"JPEG", testing::make_jpeg(80, 40, q, exif)},
            {"PNG eXIf", testing::make_png(80, 40, PNG_COLOR_TYPE_RGB, 8, q, exif)},
            {"WebP EXIF", testing::make_webp(80, 40, q, false, exif)},
        };
        // The same orientation is carried in a JPEG, a PNG eXIf chunk and a WebP EXIF chunk, and
        // each must give the same turned result.
        for (const Source& s : sources) {
            const std::string what = s.what + " orientation " + std::to_string(o);
            const DecodedJpeg j = lib.import_and_decode("oriented", s.bytes);
            EXPECT_EQ(j.width, swap ? 40u : 80u) << what;
            EXPECT_EQ(j.height, swap ? 80u : 40u) << what;
            expect_quadrants(j, shown[o], what);
        }
    }
}

TEST(ImportCover, LargeJpegIsShrunkAndTurned) {
    // Decoded at reduced scale, then resampled: the sizes stay exact.
    const auto plain = testing::make_jpeg(4000, 3000, quadrants(4000, 3000));
    const auto turned =
        testing::make_jpeg(4000, 3000, quadrants(4000, 3000), testing::exif_with_orientation(6));
    Library lib;
    const DecodedJpeg a = lib.import_and_decode("plain.jpg", plain);
    // Scaling 4000x3000 by 768/4000 gives 768x576. With orientation 6 the picture shows as
    // 3000x4000, so the turned one is 576x768.
    EXPECT_EQ(a.width, 768u);
    EXPECT_EQ(a.height, 576u);
    expect_quadrants(a, {kRed, kGreen, kBlue, kWhite}, "plain");
    const DecodedJpeg b = lib.import_and_decode("turned.jpg", turned);
    EXPECT_EQ(b.width, 576u);
    EXPECT_EQ(b.height, 768u);
    // Orientation 6 is a quarter turn clockwise, giving the same corner order as entry 6 of the
    // orientation table.
    expect_quadrants(b, {kBlue, kRed, kWhite, kGreen}, "turned");
}

TEST(ImportCover, LargeWebpIsShrunkAndTurned) {
    // Decoded through libwebp's rescaler to twice the target, then resampled.
    const auto webp = testing::make_webp(1800, 1000, quadrants(1800, 1000), false,
                                         testing::exif_with_orientation(6));
    Library lib;
    const DecodedJpeg j = lib.import_and_decode("turned.webp", webp);
    // Turned, the source shows as 1000x1800. Bringing 1800 down to 768 gives a width of 1000 x 768
    // / 1800, about 426.7, which is stored as 427.
    EXPECT_EQ(j.width, 427u);
    EXPECT_EQ(j.height, 768u);
    expect_quadrants(j, {kBlue, kRed, kWhite, kGreen}, "turned WebP");
}

TEST(ImportCover, AnimatedWebpGivesItsFirstFrameOnItsCanvas) {
    // A 40×40 canvas; the first frame, opaque red, covers x 10..29, y 0..39;
    // the rest of the canvas stays transparent, so it shows the background.
    const auto webp = testing::make_animated_webp(40, 40, 10, 0, 20, 40, solid(kRed));
    Library lib;
    const DecodedJpeg j = lib.import_and_decode("anim.webp", webp);
    ASSERT_EQ(j.width, 40u);
    ASSERT_EQ(j.height, 40u);
    // The samples at x 2 and 37 lie outside the frame's columns 10..29, so they show the
    // background of 20, within 6.
    expect_near(j.at(20, 20), kRed, 12, "inside the first frame");
    expect_near(j.at(2, 20), {20, 20, 20, 255}, 6, "canvas left of the frame");
    expect_near(j.at(37, 20), {20, 20, 20, 255}, 6, "canvas right of the frame");
}

TEST(ImportCover, CmykJpegIsConverted) {
    // Adobe CMYK stores inverted ink: (255, 0, 0, 255) is red.
    const auto jpeg = testing::make_cmyk_jpeg(16, 16, {255, 0, 0, 255});
    Library lib;
    const DecodedJpeg j = lib.import_and_decode("cmyk.jpg", jpeg);
    expect_near(j.at(8, 8), {255, 0, 0, 255}, 4, "CMYK red");
}

// Takes the vector by value, so the caller's bytes stay whole.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Overwrites the size fields of the first FF C0 frame header found. After that pair come two
// length bytes, one precision byte, then height and width, each big-endian, the same layout
// parse_jpeg_markers reads. Scanning starts at 2 to skip the start marker, and the i + 9 bound
// keeps i + 8 inside the vector.
std::vector<std::uint8_t> with_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t w,
                                         std::uint16_t h) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8),
                     jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8),
                     jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return jpeg;
}

TEST(ImportCover, BadPicturesFailWithTheDecodeMessageAndLeaveNothing) {
    const PixelFn q = quadrants(64, 64);
    const auto png = testing::make_png(64, 64, PNG_COLOR_TYPE_RGB, 8, q);
    const auto jpeg = testing::make_jpeg(64, 64, q);
    const auto webp = testing::make_webp(64, 64, q, false);
    auto corrupt_png = png;
    corrupt_png[20] ^= 0xFF;  // inside IHDR: its CRC no longer matches
    auto corrupt_jpeg = jpeg;
    // This overwrite assumes the JPEG is at least 200 bytes long.
    for (std::size_t i = 20; i < 200; ++i) corrupt_jpeg[i] = 0x5A;  // tables destroyed
    auto corrupt_webp = webp;
    for (std::size_t i = 20; i < corrupt_webp.size(); ++i)
        corrupt_webp[i] = static_cast<std::uint8_t>(i * 31);

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string message;  // exact, or empty: only the prefix and some reason
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "decode cover failed: the file is empty"},
        {"GIF without a picture", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, ""},
        {"BMP cut after its header's size", {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, ""},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "decode cover failed: unrecognised image format"},
        {"PNG signature only", cut(png, 8), ""},
        {"truncated PNG", cut(png, png.size() / 2), ""},
        {"corrupt PNG", corrupt_png, ""},
        {"truncated JPEG", cut(jpeg, jpeg.size() / 2),
         "decode cover failed: JPEG: Premature end of JPEG file"},
        {"JPEG header only", cut(jpeg, 3), ""},
        {"corrupt JPEG", corrupt_jpeg, ""},
        {"truncated WebP", cut(webp, webp.size() / 2), ""},
        {"corrupt WebP", corrupt_webp, ""},
        {"PNG of 30000x30000", testing::png_header_only(30000, 30000),
         "decode cover failed: image too large: 30000x30000 needs more than the 512 MiB decode "
         "limit"},
        {"JPEG of 60000x60000", with_jpeg_size(jpeg, 60000, 60000),
         "decode cover failed: image too large: 60000x60000 needs more than the 512 MiB decode "
         "limit"},
    };
    Library lib;
    for (const Case& c : cases) {
        // Every case is written to the same name "bad", replacing the previous one.
        auto out = lib.import(lib.put("bad", c.bytes));
        ASSERT_FALSE(out) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(out.error().message.starts_with("decode cover failed: "))
                << out.error().message;
            // The prefix is 21 characters long, so a size above 22 requires at least two
            // characters of reason after it.
            EXPECT_GT(out.error().message.size(), 22u) << c.what;
        } else {
            EXPECT_EQ(out.error().message, c.message) << c.what;
        }
    }
    // No case, however far it got, may leave a picture in covers/.
    EXPECT_TRUE(lib.covers().empty());
}

TEST(ImportCover, HugePictureFailsBeforeItsBufferIsAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // With 1 GiB of address space a 2.7 GB buffer cannot even be reserved:
    // any attempt to allocate it would surface as a different error.
    Library lib;
    const auto source = lib.put("huge.png", testing::png_header_only(30000, 30000));
    // The import runs in a child process whose address space is capped at 1 GiB (1ull << 30).
    // Getting the exact size message shows the picture was rejected from its header before any
    // buffer was made.
    const std::string message = testing::in_child_with_limit(RLIMIT_AS, 1ull << 30, [&] {
        auto out = lib.import(source);
        return out ? *out : out.error().message;
    });
    EXPECT_EQ(message,
              "decode cover failed: image too large: 30000x30000 needs more than the 512 MiB "
              "decode limit");

    // A 2 GiB file that is no picture is turned away by its first bytes,
    // without being loaded.
    const auto video = lib.dir.path() / "video.mov";
    // The explicit length of 12 is needed because the text starts with NUL bytes, which would
    // otherwise end the string at once.
    write_file(video, std::string("\0\0\0\x20"
                                  "ftypqt  ",
                                  12));
    // The file is extended to 2 GiB, above the 1 GiB cap, so loading it whole would fail
    // differently. The expected message shows that only its first bytes were examined.
    fs::resize_file(video, 2ull << 30);
    const std::string video_message = testing::in_child_with_limit(RLIMIT_AS, 1ull << 30, [&] {
        auto out = lib.import(video);
        return out ? *out : out.error().message;
    });
    EXPECT_EQ(video_message, "decode cover failed: unrecognised image format");
#endif
}

TEST(ImportCover, FileSystemFailures) {
    Library lib;
    const auto png = lib.put("ok.png", testing::make_png(8, 8, PNG_COLOR_TYPE_RGB, 8, solid(kRed)));
    fs::create_directory(lib.dir.path() / "folder");

    // A missing root fails with its own message and is not created.
    auto missing_root =
        import_cover_to_library((lib.dir.path() / "absent").string(), "/nonexistent");
    ASSERT_FALSE(missing_root);
    EXPECT_EQ(missing_root.error().message, "Root dir no existe");
    EXPECT_FALSE(fs::exists(lib.dir.path() / "absent"));

    auto missing = lib.import(lib.dir.path() / "nope.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "El archivo de portada no existe");
    // The source is missing, yet both library folders already exist, so they are made before the
    // source is looked at.
    EXPECT_EQ(tree(lib.root()), (std::vector<std::string>{"assets/", "covers/"}));

    auto folder = lib.import(lib.dir.path() / "folder");
    ASSERT_FALSE(folder);
    // A folder given as the source fails at reading, with the system's text after the read prefix.
    EXPECT_EQ(folder.error().message, "read cover failed: Is a directory");

    // The child runs with a file size limit of 100, below any cover of the checked form, whose two
    // quantisation tables alone take 130 bytes. The write fails and nothing is left in covers/.
    const std::string message = testing::in_child_with_file_limit(100, [&] {
        auto out = lib.import(png);
        return out ? *out : out.error().message;
    });
    EXPECT_EQ(message, "write cover failed: File too large");
    EXPECT_TRUE(lib.covers().empty()) << "no cut-off picture stays behind";
}

TEST(ImportCover, CoversFolderThatCannotTakeFiles) {
    Library lib;
    const auto png = lib.put("ok.png", testing::make_png(8, 8, PNG_COLOR_TYPE_RGB, 8, solid(kRed)));
    // covers/ is made in advance so the guard can mark that folder before the import.
    fs::create_directory(lib.root() / "covers");
    // The tests run as root, whom permission bits do not stop; an immutable
    // folder refuses new entries to everyone.
    testing::ImmutableGuard guard(lib.root() / "covers");
    // Where the flag cannot be set, the test is skipped, not failed.
    if (!guard.ok()) GTEST_SKIP() << "the file system does not offer the immutable flag here";
    auto out = lib.import(png);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "write cover failed: Operation not permitted");
}

TEST(ImportCover, FileStandingWhereCoversShouldBe) {
    Library lib;
    const auto png = lib.put("ok.png", testing::make_png(8, 8, PNG_COLOR_TYPE_RGB, 8, solid(kRed)));
    write_file(lib.root() / "covers", "a file where the folder should be");
    auto blocked = lib.import(png);
    ASSERT_FALSE(blocked);
    // This message is the system text alone, without the write prefix, as when the library folders
    // cannot be made.
    EXPECT_EQ(blocked.error().message, "File exists");
}

}  // namespace
}  // namespace kvo::commands
