// The files installed for the desktop: the icons at the sizes the icon
// theme expects and a menu entry the desktop can read.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Zero for both means the file was unreadable or not a PNG, which fails every size check below.
struct PngSize {
    std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk, which must follow the signature.
PngSize png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The 8 signature bytes, then the first chunk's 4-byte length and 4-byte type, then its 4-byte
    // width and 4-byte height.
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!in || std::memcmp(head, sig, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return {};
    // PNG stores integers big-endian: the bytes 00 00 01 00 give 256.
    auto be32 = [&](int at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
               std::uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST(DesktopFiles, IconsHaveTheirNominalSizes) {
    // Each size N is read from icons/kvo-N.png, which must be N by N pixels.
    for (std::uint32_t size : {32u, 128u, 256u}) {
        const PngSize got =
            png_size(std::string(KVO_DESKTOP_DIR) + "/icons/kvo-" + std::to_string(size) + ".png");
        EXPECT_EQ(got.width, size);
        EXPECT_EQ(got.height, size);
    }
}

TEST(DesktopFiles, TheMenuEntryStartsTheProgramWithItsIcon) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    // On failure the load error's message is printed and the test stops here.
    ASSERT_TRUE(g_key_file_load_from_file(file, KVO_DESKTOP_DIR "/com.brackwell.kvo.desktop",
                                          G_KEY_FILE_NONE, &error))
        << error->message;
    // An absent key reads as "(missing)", so a failed check shows the gap instead of comparing
    // against null. The returned copy is freed at once.
    auto get = [&](const char* key) {
        char* v = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string out = v ? v : "(missing)";
        g_free(v);
        return out;
    };
    EXPECT_EQ(get(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
    EXPECT_EQ(get(G_KEY_FILE_DESKTOP_KEY_NAME), "KVO");
    EXPECT_EQ(get(G_KEY_FILE_DESKTOP_KEY_EXEC), "kvo-lumbrel");
    EXPECT_EQ(get(G_KEY_FILE_DESKTOP_KEY_ICON), "com.brackwell.kvo");
    EXPECT_EQ(get(G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS), "kvo-lumbrel");
    g_key_file_free(file);
}

}  // namespace
