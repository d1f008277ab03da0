#pragma once
// The Range header of a request for a file, read the strict way: one range
// of bytes, every number checked for overflow. Anything else asks for the
// whole file, so an answer is never built from many parts.

#include <cstdint>
#include <string_view>

namespace kvo::shell {

struct ByteRange {
    enum class Kind {
        Whole,          // no usable Range: 200 with the whole file
        Part,           // 206 with bytes first..last (inclusive)
        Unsatisfiable,  // 416 with "Content-Range: bytes */<size>"
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// `header` is the Range header's value (empty when there is none); `size`
// the file's size. "bytes=a-b", "bytes=a-" and "bytes=-n" are understood;
// a list of ranges, another unit or a malformed value asks for the whole
// file; a range that starts at or past the end cannot be satisfied.
[[nodiscard]] ByteRange parse_byte_range(std::string_view header, std::uint64_t size) noexcept;

}  // namespace kvo::shell
