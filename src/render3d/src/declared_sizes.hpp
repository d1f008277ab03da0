#pragma once
// Sizes a model file declares in its header, checked against the bytes it
// actually has before the importer allocates anything for them: a binary
// STL or a PLY can claim 10⁸ triangles in a few bytes, and the importer
// would reserve room for them all.

#include <cstdint>
#include <span>

#include "kvo/base/result.hpp"

namespace kvo::render3d {

// The most vertices (and faces) a model may have to be drawn at all.
inline constexpr std::uint64_t kMaxModelVertices = 20'000'000;

// Whether an STL file starting with `head` is binary: a text STL starts
// "solid" and holds only text.
[[nodiscard]] bool stl_is_binary(std::span<const std::uint8_t> head);

// `head` is the start of the file (at least its header, when it has one),
// `file_size` its whole length. Fails when the header declares more than
// the file can hold, or more than kMaxModelVertices.
[[nodiscard]] Result<void> check_stl_sizes(std::span<const std::uint8_t> head,
                                           std::uint64_t file_size);
[[nodiscard]] Result<void> check_ply_sizes(std::span<const std::uint8_t> head,
                                           std::uint64_t file_size);

}  // namespace kvo::render3d
