/*
 * Reads a JPEG's header segments into a JpegMarkers record and checks that record against the
 * fixed form of a stored cover. parse_jpeg_markers walks the length-prefixed segments from the
 * start marker up to the scan header, keeping their order and decoding the APP0, quantisation,
 * frame and Huffman segments. expect_cover_jpeg_form then compares every field with the JFIF
 * header, a three-component baseline frame and the standard's example tables scaled to quality 75.
 * The zig-zag table puts stored quantisation entries into row-major order so they line up with the
 * example tables.
 */
#include "jpeg_markers.hpp"

#include <gtest/gtest.h>

namespace kvo::commands::testing {

namespace {

// Position in the 8×8 block (row-major) of the i-th coefficient in the
// zig-zag order in which DQT stores them.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example tables of the JPEG standard (Annex K.1), row-major.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Annex K.3: the number of codes of each length, 1 to 16 bits.
constexpr std::array<int, 16> kDcLumCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<int, 16> kDcChromCounts = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// The AC counts each sum to 162 (for luminance 2 + 1 + 3 + 3 + 2 + 4 + 3 + 5 + 5 + 4 + 4 + 1 +
// 125), which is the value count checked later; the DC counts each sum to 12.
constexpr std::array<int, 16> kAcLumCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::array<int, 16> kAcChromCounts = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

// Halves a standard entry, rounding halves up, and clamps it to 1..255: 16 gives (800 + 50) / 100
// = 8, 99 gives 50, and 1 stays 1.
int quality75(int entry) {
    return std::clamp((entry * 50 + 50) / 100, 1, 255);
}

}  // namespace

JpegMarkers parse_jpeg_markers(const std::vector<std::uint8_t>& j) {
    JpegMarkers m;
    // A buffer without the start marker yields an empty record, whose defaults (sof -1, no
    // markers) make the form checks fail.
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return m;
    m.ends_with_eoi = j[j.size() - 2] == 0xFF && j[j.size() - 1] == 0xD9;
    std::size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const int marker = j[p + 1];
        // The two-byte big-endian length counts its own two bytes but not the marker. That gives n
        // = len - 2 payload bytes and a step of 2 + len to the next marker.
        const std::size_t len = (std::size_t{j[p + 2]} << 8) | j[p + 3];
        const std::uint8_t* s = j.data() + p + 4;
        const std::size_t n = len - 2;
        m.order.push_back(marker);
        // Parsing stops at the scan header because entropy-coded data follows it without a segment
        // length.
        if (marker == 0xDA) break;
        if (marker == 0xE0) m.app0.assign(s, s + n);
        if (marker == 0xDB) {
            // Each table takes 65 bytes: one byte for precision and id, then 64 one-byte entries.
            // So only 8-bit tables are read here, and quant_precision keeps the last table's
            // value.
            for (std::size_t q = 0; q + 65 <= n; q += 65) {
                const int table = s[q] & 0x0F;
                m.quant_precision = s[q] >> 4;
                m.quant_present[table] = true;
                for (int i = 0; i < 64; ++i) m.quant[table][kZigzag[i]] = s[q + 1 + i];
            }
        }
        // 0xC4 is handled below as a Huffman segment, so it is kept out of this frame branch.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            m.sof = marker;
            m.precision = s[0];
            m.height = (std::uint32_t{s[1]} << 8) | s[2];
            m.width = (std::uint32_t{s[3]} << 8) | s[4];
            // Each component takes three bytes: the id, a byte whose high and low nibbles are the
            // horizontal and vertical sampling, and the quantisation table number.
            for (int c = 0; c < s[5]; ++c)
                m.components.push_back(
                    {s[6 + c * 3], s[7 + c * 3] >> 4, s[7 + c * 3] & 0x0F, s[8 + c * 3]});
        }
        if (marker == 0xC4) {
            std::size_t q = 0;
            // One segment may hold several tables. Each is 17 bytes of class, id and counts,
            // followed by as many values as the counts add up to.
            while (q + 17 <= n) {
                HuffmanTable t{s[q] >> 4, s[q] & 0x0F, {}, {}};
                int total = 0;
                for (int i = 0; i < 16; ++i) total += t.counts[i] = s[q + 1 + i];
                t.values.assign(s + q + 17, s + q + 17 + total);
                m.huffman.push_back(t);
                q += 17 + static_cast<std::size_t>(total);
            }
        }
        p += 2 + len;
    }
    return m;
}

void expect_cover_jpeg_form(const JpegMarkers& m, codec::Size size) {
    // Only APP0, DQT, SOF0, DHT, then the scan: no EXIF (APP1), no ICC
    // (APP2), no Adobe (APP14), no comment, no restart interval.
    for (int marker : m.order) {
        // Only these five markers are accepted; any other header segment fails the check.
        EXPECT_TRUE(marker == 0xE0 || marker == 0xDB || marker == 0xC0 || marker == 0xC4 ||
                    marker == 0xDA)
            << "unexpected marker 0xFF" << std::hex << marker;
    }
    // Exactly one APP0 segment is required.
    EXPECT_EQ(std::count(m.order.begin(), m.order.end(), 0xE0), 1);
    EXPECT_TRUE(m.ends_with_eoi);

    // JFIF 1.02, density unit 0, density 1×1, no thumbnail.
    const std::vector<std::uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(m.app0, jfif);

    EXPECT_EQ(m.sof, 0xC0);
    EXPECT_EQ(m.precision, 8);
    EXPECT_EQ(m.width, size.width);
    EXPECT_EQ(m.height, size.height);
    ASSERT_EQ(m.components.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(m.components[c].id, c + 1);
        EXPECT_EQ(m.components[c].h, 1);
        EXPECT_EQ(m.components[c].v, 1);
        // Each component has one sample per block in both directions. Luminance uses table 0 and
        // both chroma components use table 1.
        EXPECT_EQ(m.components[c].quant_table, c == 0 ? 0 : 1);
    }

    // Precision 0 means 8-bit entries.
    EXPECT_EQ(m.quant_precision, 0);
    ASSERT_TRUE(m.quant_present[0] && m.quant_present[1]);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(m.quant[0][i], quality75(kLuminance[i])) << "luminance " << i;
        EXPECT_EQ(m.quant[1][i], quality75(kChrominance[i])) << "chrominance " << i;
    }

    ASSERT_EQ(m.huffman.size(), 4u);
    for (const HuffmanTable& t : m.huffman) {
        const bool ac = t.table_class == 1;
        const bool chroma = t.id == 1;
        const auto& counts = ac ? (chroma ? kAcChromCounts : kAcLumCounts)
                                : (chroma ? kDcChromCounts : kDcLumCounts);
        EXPECT_EQ(t.counts, counts) << "class " << t.table_class << " id " << t.id;
        // Both DC tables must list the values 0 to 11 in order.
        if (!ac) {
            std::vector<std::uint8_t> zero_to_eleven(12);
            for (int i = 0; i < 12; ++i) zero_to_eleven[i] = static_cast<std::uint8_t>(i);
            EXPECT_EQ(t.values, zero_to_eleven);
        } else {
            ASSERT_EQ(t.values.size(), 162u);
            // Only the first eight of the 162 AC values and the last one are compared, which is
            // enough to tell the luminance and chrominance lists apart.
            const std::vector<std::uint8_t> head =
                chroma ? std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}
                       : std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12};
            EXPECT_EQ(std::vector<std::uint8_t>(t.values.begin(), t.values.begin() + 8), head);
            EXPECT_EQ(t.values.back(), 0xFA);
        }
    }
}

}  // namespace kvo::commands::testing
