// The cover maker as the app runs it: a limited child per file. Good files
// of every kind give a real picture; broken and hostile ones give "no
// cover" with a reason, and a good file after each still works; a child
// that spins, sleeps, allocates, crashes, floods or answers garbage is
// stopped and reported, and has neither network nor a writable file.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "kvo/covers/child.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::covers::testing {
namespace {

// The test build's entry, which misbehaves on request, beside the kinds'
// programs. The app starts a file's kind's program itself, so the entry
// runs (and misbehaves) only for a file whose kind it does not tell.
class ChildTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("KVO_COVER_MAKER", KVO_COVER_MAKER_TESTING_PATH, 1); }
    void TearDown() override { ::unsetenv("KVO_COVER_MAKER_TEST"); }

    // A file of no kind the app tells: the entry is its child.
    std::string kindless_file() {
        const fs::path path = tmp_.path() / "notes.txt";
        write_text(path, "words, and nothing a cover can be made of");
        return path.string();
    }

  private:
    kvo::test::TempDir tmp_{"kvo-cover-child"};
};

TEST_F(ChildTest, EveryKindOfGoodFileGivesARealPicture) {
    const fs::path& d = good_files();
    struct Case {
        std::string file;
        std::uint32_t width, height;
    };
    const std::vector<Case> cases = {
        {"picture.png", 320, 200},  {"picture.jpg", 320, 200}, {"picture.webp", 320, 200},
        {"picture.gif", 320, 200},  {"picture.bmp", 320, 200}, {"picture.tga", 320, 200},
        {"picture.tif", 320, 200},  {"picture.avif", 320, 200}, {"clip.mp4", 320, 180},
        {"tagged.mp3", 320, 200},   {"tagged.flac", 320, 200}, {"song.mp3", 768, 432},
        {"song.flac", 768, 432},    {"song.m4a", 768, 432},    {"doc.pdf", 543, 768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto jpeg = run_cover_maker((d / c.file).string());
        ASSERT_TRUE(jpeg) << jpeg.error().message;
        const CoverLook look = look_at(*jpeg);
        EXPECT_EQ(look.width, c.width);
        EXPECT_EQ(look.height, c.height);
        // Not one flat colour: the test picture, the page's boxes, the
        // waveform's bars on its ground.
        EXPECT_GT(look.luma_spread, 20);
    }
}

TEST_F(ChildTest, AVideoThatOpensOnBlackGivesAFrameFromFurtherIn) {
    auto jpeg = run_cover_maker((good_files() / "clip.mp4").string());
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    const CoverLook look = look_at(*jpeg);
    EXPECT_GT(look.luma_spread, 40);
    EXPECT_GT((look.mean_r + look.mean_g + look.mean_b) / 3, 40);
}

TEST_F(ChildTest, AnAudioFileWithoutPictureGetsAWaveformInThePageColours) {
    auto jpeg = run_cover_maker((good_files() / "song.mp3").string());
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    const CoverLook look = look_at(*jpeg);
    // Mostly the dark ground, tinted by the violet accent.
    EXPECT_LT(look.mean_r + look.mean_g + look.mean_b, 3 * 128);
    EXPECT_GT(look.mean_b, look.mean_g);
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t n) {
    bytes.resize(std::min(n, bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void put_le16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PNG of the given size whose only chunk after IHDR is IEND (valid CRCs
// are not needed to read a size; libpng checks them and refuses early).
std::vector<std::uint8_t> with_png_size(std::vector<std::uint8_t> png, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    return png;
}

// Sets the width and height tags of a little-endian TIFF's first directory.
void patch_tiff_size(std::vector<std::uint8_t>& tif, std::uint32_t w, std::uint32_t h) {
    const std::size_t ifd = tif[4] | (tif[5] << 8) | (tif[6] << 16) | (static_cast<std::size_t>(tif[7]) << 24);
    const std::size_t entries = tif[ifd] | (tif[ifd + 1] << 8);
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = ifd + 2 + 12 * e;
        const unsigned tag = tif[at] | (tif[at + 1] << 8);
        if (tag != 256 && tag != 257) continue;
        put_le16(tif, at + 2, 4);  // LONG
        put_le32(tif, at + 4, 1);
        put_le32(tif, at + 8, tag == 256 ? w : h);
    }
}

// A PDF whose page tree's only kid is the tree itself.
const char* kLoopingPdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [2 0 R] /Count 1 >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

// An MP3 whose ID3v2 tag declares a picture frame of almost 256 MiB.
std::vector<std::uint8_t> giant_picture_mp3(const std::vector<std::uint8_t>& mp3) {
    std::vector<std::uint8_t> out = bytes_of(std::string_view("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10));
    static constexpr char kFrame[] = "APIC\x0f\xff\xff\xf0\x00\x00\x00image/jpeg\x00\x03\x00\xff\xd8\xff";
    const auto frame = bytes_of(std::string_view(kFrame, sizeof kFrame - 1));
    out.insert(out.end(), frame.begin(), frame.end());
    out.insert(out.end(), mp3.begin(), mp3.end());
    return out;
}

TEST_F(ChildTest, BrokenAndHostileFilesGiveNoCoverWithAReasonAndTheNextFileStillWorks) {
    const fs::path& d = good_files();
    kvo::test::TempDir tmp("kvo-cover-hostile");
    const auto png = read_bytes(d / "picture.png");
    const auto gif = read_bytes(d / "picture.gif");
    const auto tif = read_bytes(d / "picture.tif");
    const auto bmp = read_bytes(d / "picture.bmp");
    const auto mp4 = read_bytes(d / "clip.mp4");
    const auto mp3 = read_bytes(d / "song.mp3");
    const auto pdf = read_bytes(d / "doc.pdf");
    const auto avif = read_bytes(d / "picture.avif");

    auto huge_gif = gif;
    put_le16(huge_gif, 6, 65535);
    put_le16(huge_gif, 8, 65535);
    auto huge_bmp = bmp;
    put_le32(huge_bmp, 18, 100000);
    put_le32(huge_bmp, 22, 100000);
    auto huge_tif = tif;  // IFD entries patched below: width and height tags
    patch_tiff_size(huge_tif, 100000, 100000);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"zero.png", {}},
        {"truncated.png", cut(png, png.size() / 2)},
        {"huge.png", with_png_size(png, 100000, 100000)},
        {"truncated.gif", cut(gif, 20)},
        {"huge.gif", huge_gif},
        {"huge.bmp", huge_bmp},
        {"truncated.tif", cut(tif, 64)},
        {"huge.tif", huge_tif},
        {"truncated.avif", cut(avif, avif.size() / 3)},
        {"truncated.mp4", cut(mp4, 2000)},
        {"header-only.mp4", cut(mp4, 64)},
        {"no-frames.mp4", bytes_of(std::string_view("\0\0\0\x18" "ftypisom\0\0\0\0isommp41\0\0\0\x08mdat", 32))},
        {"truncated.mp3", cut(mp3, 300)},
        {"giant-picture.mp3", giant_picture_mp3(mp3)},
        {"truncated.pdf", cut(pdf, pdf.size() / 4)},
        {"looping.pdf", bytes_of(kLoopingPdf)},
        {"garbage.bin", bytes_of("this is not any kind of picture at all, just words")},
    };
    const std::string good = (d / "picture.png").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.path() / c.name;
        write_bytes(path, c.bytes);
        auto out = run_cover_maker(path.string());
        // The giant picture's tag hides nothing: the sound itself still
        // gives a waveform. Every other case gives no cover.
        if (c.name == "giant-picture.mp3") {
            if (out) {
                EXPECT_GT(look_at(*out).luma_spread, 5);
            }
        } else {
            ASSERT_FALSE(out);
            EXPECT_FALSE(out.error().message.empty());
            EXPECT_EQ(out.error().message.find('\n'), std::string::npos);
        }
        auto after = run_cover_maker(good);
        ASSERT_TRUE(after) << after.error().message;
    }
}

TEST_F(ChildTest, AMisbehavingChildIsStoppedAndReported) {
    const std::string good = (good_files() / "picture.png").string();
    const std::string kindless = kindless_file();
    ChildLimits limits = default_limits();
    limits.max_output = 1 << 20;
    struct Case {
        std::string behaviour;
        std::string reason_start;
        std::chrono::milliseconds wall{30000};
    };
    std::vector<Case> cases = {
        {"sleep", "killed: wall time of 1500 ms exceeded", std::chrono::milliseconds(1500)},
        {"garbage", "the cover maker answered something that is not a JPEG"},
        {"flood", "killed: more than 1048576 bytes of output"},
        {"crash", "crashed: "},
        {"write", "File too large"},
    };
    if (limits.address_space) cases.push_back({"allocate", "out of memory"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ::setenv("KVO_COVER_MAKER_TEST", c.behaviour.c_str(), 1);
        limits.wall = c.wall;
        auto out = run_cover_maker(kindless, limits);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().message.starts_with(c.reason_start)) << out.error().message;
    }
    ::unsetenv("KVO_COVER_MAKER_TEST");
    // The file may be created (the limit is on its size), never written.
    EXPECT_EQ(fs::file_size("/tmp/kvo-cover-maker-write-test"), 0u);
    fs::remove("/tmp/kvo-cover-maker-write-test");
    EXPECT_TRUE(run_cover_maker(good, limits));
}

TEST_F(ChildTest, TheChildCannotReachTheNetworkNotEvenThisMachine) {
    // A port that accepts connections here: the test's own process can
    // reach it, the child cannot.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::close(probe);

    ::setenv("KVO_COVER_MAKER_TEST", "network", 1);
    ::setenv("KVO_COVER_MAKER_TEST_PORT", std::to_string(ntohs(at.sin_port)).c_str(), 1);
    auto out = run_cover_maker(kindless_file());
    ::close(listener);
    ASSERT_FALSE(out);
    // Unreachable in a namespace of its own; refused by the filter where
    // the kernel allows none.
    EXPECT_TRUE(out.error().message == "Network is unreachable" || out.error().message == "Permission denied")
        << out.error().message;
}

// The entry, told to crash, is not what makes the cover of a file whose
// kind the app tells: that kind's program is the child from its start (one
// program start per cover, not two). A file of no told kind still meets
// the entry, which says why there is no cover.
TEST_F(ChildTest, AFileOfAToldKindGoesStraightToItsKindsProgram) {
    ::setenv("KVO_COVER_MAKER_TEST", "crash", 1);
    for (const char* file : {"picture.png", "clip.mp4", "song.mp3", "doc.pdf"}) {
        SCOPED_TRACE(file);
        auto jpeg = run_cover_maker((good_files() / file).string());
        ASSERT_TRUE(jpeg) << jpeg.error().message;
    }
    auto kindless = run_cover_maker(kindless_file());
    ASSERT_FALSE(kindless);
    EXPECT_TRUE(kindless.error().message.starts_with("crashed: ")) << kindless.error().message;
    ::unsetenv("KVO_COVER_MAKER_TEST");
    kindless = run_cover_maker(kindless_file());
    ASSERT_FALSE(kindless);
    EXPECT_EQ(kindless.error().message, "not a picture, video, sound, PDF or 3D model");
}

// Covers are made behind the window: the child runs below the app, so that
// the window keeps a core while two children decode.
TEST_F(ChildTest, TheChildRunsBelowTheAppsPriority) {
    ::setenv("KVO_COVER_MAKER_TEST", "priority", 1);
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    auto out = run_cover_maker(kindless_file());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "niceness " + std::to_string(std::min(19, ours + 10)));
}

TEST_F(ChildTest, ASpinningChildIsStoppedByItsCpuLimitOrItsWallTime) {
    ChildLimits limits = default_limits();
    limits.cpu_seconds = 1;
    limits.wall = std::chrono::milliseconds(20000);
    ::setenv("KVO_COVER_MAKER_TEST", "spin", 1);
    auto out = run_cover_maker(kindless_file(), limits);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with("killed: CPU time limit of 1 s exceeded") ||
                out.error().message.starts_with("killed: wall time"))
        << out.error().message;
}

// The child may write no file, so with no plugin registry of GStreamer's
// (a new user, a fresh cache) every video child would scan every plugin
// again. The registry is made before the first child, in the cache the
// environment names.
TEST_F(ChildTest, TheMediaRegistryIsMadeBeforeTheFirstVideoChild) {
    kvo::test::TempDir cache("kvo-cover-registry");
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string kept = before ? before : "";
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    auto jpeg = run_cover_maker((good_files() / "clip.mp4").string());
    if (before) ::setenv("XDG_CACHE_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    bool registry = false;
    if (fs::is_directory(cache.path() / "gstreamer-1.0"))
        for (const auto& entry : fs::directory_iterator(cache.path() / "gstreamer-1.0"))
            registry = registry || (entry.path().filename().string().starts_with("registry.") && fs::file_size(entry) > 0);
    EXPECT_TRUE(registry);
}

TEST_F(ChildTest, NoCoverForWhatIsNoRegularFile) {
    kvo::test::TempDir tmp("kvo-cover-special");
    const auto missing = run_cover_maker((tmp.path() / "absent.png").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot open: No such file or directory");
    const auto folder = run_cover_maker(tmp.path().string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "not a regular file");
}

}  // namespace
}  // namespace kvo::covers::testing
