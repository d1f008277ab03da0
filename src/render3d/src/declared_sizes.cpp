/*
 * Checks, before a model is imported, that the counts an STL or PLY header declares fit both the
 * file's real length and kMaxModelVertices. For STL, the first 512 bytes decide text versus
 * binary, and only a binary file's little-endian 32-bit triangle count is checked. For PLY, the
 * header is parsed line by line and any line it does not recognise is rejected. The smallest byte
 * size each declared element can take is summed and compared with the body length. Both functions
 * take the file's first bytes in `head` and its whole length separately.
 */
#include "declared_sizes.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::render3d {

namespace {

constexpr std::uint64_t kStlHeader = 84;  // 80 bytes of text and the triangle count
// A binary triangle is a normal and three corners as twelve 4-byte floats plus a 2-byte attribute
// field.
constexpr std::uint64_t kStlTriangle = 50;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Tab, LF, CR and printable ASCII only; any other byte, including every byte above 0x7f, makes the
// data count as binary.
bool looks_like_text(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f);
    });
}

// Bytes one value of a PLY scalar type takes in a binary file.
int ply_type_bytes(std::string_view type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
    if (type == "int" || type == "uint" || type == "float" || type == "int32" ||
        type == "uint32" || type == "float32")
        return 4;
    if (type == "double" || type == "float64") return 8;
    // 0 marks an unknown type, which callers treat as a malformed header.
    return 0;
}

// Splits on spaces, tabs and CRs; runs of separators produce no empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

bool stl_is_binary(std::span<const std::uint8_t> head) {
    // A binary file whose 80-byte header begins with "solid" is still binary once any non-text
    // byte shows up in the probe, as the count or floats usually provide.
    const auto probe = head.first(std::min<std::size_t>(head.size(), 512));
    return !(as_text(probe).starts_with("solid") && looks_like_text(probe));
}

Result<void> check_stl_sizes(std::span<const std::uint8_t> head, std::uint64_t file_size) {
    if (file_size == 0) return fail("model: the file is empty");
    // A binary header states the triangle count; a text file has none.
    if (!stl_is_binary(head)) return {};
    if (file_size < kStlHeader || head.size() < kStlHeader)
        return fail("model: the STL file is truncated");
    // Bytes 80 to 83 are the count, least significant first.
    const std::uint64_t triangles = std::uint64_t{head[80]} | std::uint64_t{head[81]} << 8 |
                                    std::uint64_t{head[82]} << 16 | std::uint64_t{head[83]} << 24;
    if (triangles == 0) return fail("model: the STL file has no triangles");
    // The count is below 2^32, so multiplying by 50 cannot overflow 64 bits. Example: a 184-byte
    // file declaring 3 triangles needs 84 + 150 = 234 > 184 and is reported as holding (184 − 84)
    // / 50 = 2.
    if (kStlHeader + triangles * kStlTriangle > file_size) {
        return fail("model: the STL file declares " + std::to_string(triangles) +
                    " triangles but holds only " +
                    std::to_string((file_size - kStlHeader) / kStlTriangle));
    }
    // At 20,000,000 vertices this allows up to 6,666,666 triangles.
    if (triangles * 3 > kMaxModelVertices)
        return fail("model: too many triangles (" + std::to_string(triangles) + ")");
    return {};
}

Result<void> check_ply_sizes(std::span<const std::uint8_t> head, std::uint64_t file_size) {
    if (file_size == 0) return fail("model: the file is empty");
    const std::string_view text = as_text(head);
    const std::size_t marker = text.find("\nend_header");
    if (!(text.starts_with("ply\n") || text.starts_with("ply\r\n")) ||
        marker == std::string_view::npos)
        return fail("model: the PLY header is malformed or truncated");
    // The line that ends the header holds nothing else.
    const std::string_view after = text.substr(marker + 11, 2);
    if (!(after.starts_with("\n") || after == "\r\n"))
        return fail("model: the PLY header is malformed");
    // `end` is where the end_header line starts; the line loop stops there.
    const std::size_t end = marker + 1;
    const std::size_t body_start = text.find('\n', end);
    // The header runs through the newline after end_header; the body is whatever is left of the
    // file, or 0 if nothing is.
    const std::uint64_t header_bytes = body_start == std::string_view::npos ? text.size()
                                                                             : body_start + 1;
    const std::uint64_t body = file_size > header_bytes ? file_size - header_bytes : 0;

    bool binary = false;
    // The least each declared element can take in the file: every scalar
    // property in full, a list property at least its count.
    std::uint64_t needed = 0, current_count = 0, current_min = 0;
    // Runs when the next element starts and once at the end. The check divides rather than
    // multiplying count by size, so huge counts cannot overflow. Example: with a 100-byte body and
    // 12 bytes per element, at most 100 / 12 + 1 = 9 elements pass. An element with no properties
    // still costs 1 byte each.
    auto close_element = [&]() -> Result<void> {
        if (current_count == 0) return {};
        const std::uint64_t per = std::max<std::uint64_t>(current_min, 1);
        if (current_count > body / per + 1) {
            return fail("model: the PLY file declares " + std::to_string(current_count) +
                        " elements it cannot hold");
        }
        needed += current_count * per;
        return {};
    };
    // Only the header's known lines are let through: the importer's PLY
    // parser has been seen to crash on headers with words it does not expect.
    auto malformed = [] { return fail("model: the PLY header is malformed"); };
    bool has_format = false;
    // The starts_with check above guarantees a newline here.
    std::size_t pos = text.find('\n') + 1;  // past "ply"
    while (pos < end) {
        std::size_t nl = text.find('\n', pos);
        // The last header line is cut at `end`, so end_header itself is never parsed.
        if (nl == std::string_view::npos || nl > end) nl = end;
        const auto w = words(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "format") {
            // Exactly "format <type> 1.0", and only once.
            if (w.size() != 3 || has_format || w[2] != "1.0") return malformed();
            if (w[1] != "ascii" && w[1] != "binary_little_endian" && w[1] != "binary_big_endian")
                return malformed();
            has_format = true;
            binary = w[1] != "ascii";
        } else if (w[0] == "element" && w.size() == 3) {
            // The previous element is measured before the new count replaces it.
            KVO_TRY_VOID(close_element());
            std::uint64_t count = 0;
            const auto [p, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), count);
            if (ec != std::errc{} || p != w[2].data() + w[2].size())
                return fail("model: the PLY header has a malformed element count");
            if (count > kMaxModelVertices)
                return fail("model: the PLY file declares too many elements (" +
                            std::to_string(count) + ")");
            current_count = count;
            current_min = 0;
        } else if (w[0] == "property" && w.size() == 5 && w[1] == "list" &&
                   ply_type_bytes(w[2]) > 0 && ply_type_bytes(w[3]) > 0) {
            // In binary, a list costs at least its count field, as for an empty list; in text,
            // every value costs at least 2 bytes, a digit and a separator. Properties seen before
            // any element add to a zero count and are ignored.
            current_min += binary ? ply_type_bytes(w[2]) : 2;
        } else if (w[0] == "property" && w.size() == 3 && ply_type_bytes(w[1]) > 0) {
            current_min += binary ? ply_type_bytes(w[1]) : 2;
        } else {
            return malformed();
        }
    }
    // A header without a format line is rejected even if its elements fit.
    if (!has_format) return malformed();
    KVO_TRY_VOID(close_element());
    // Text values need at least a digit and a separator each; the last
    // one may end the file without its separator.
    if (needed > body + 1) return fail("model: the PLY file is truncated");
    return {};
}

}  // namespace kvo::render3d
