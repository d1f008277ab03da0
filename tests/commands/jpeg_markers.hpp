#pragma once
// A reader of a JPEG file's header segments, to check what our writer put
// there byte by byte.

#include <array>
#include <cstdint>
#include <vector>

#include "kvo/codec/image.hpp"

namespace kvo::commands::testing {

struct JpegComponent {
    int id, h, v, quant_table;
};
struct HuffmanTable {
    int table_class, id;  // class 0 = DC, 1 = AC
    std::array<int, 16> counts;
    std::vector<std::uint8_t> values;
};

struct JpegMarkers {
    std::vector<int> order;          // every marker up to SOS, in file order (0xE0 = APP0, ...)
    std::vector<std::uint8_t> app0;  // APP0 payload
    std::array<std::array<int, 64>, 4> quant{};  // in natural (row-major) order
    std::array<bool, 4> quant_present{};
    int quant_precision = -1;
    int sof = -1;  // 0xC0 for baseline
    int precision = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<JpegComponent> components;
    std::vector<HuffmanTable> huffman;
    bool ends_with_eoi = false;
};

JpegMarkers parse_jpeg_markers(const std::vector<std::uint8_t>& jpeg);

// gtest expectations for the stored cover format.
void expect_cover_jpeg_form(const JpegMarkers& m, codec::Size size);

}  // namespace kvo::commands::testing
