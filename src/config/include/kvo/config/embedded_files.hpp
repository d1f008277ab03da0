#pragma once
// The page's files, compiled into the program brotli-compressed and keyed by
// their absolute path inside the page's origin ("/index.html", "/assets/…").
// The table itself is generated at build time from the page's build output.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo::config {

struct EmbeddedFile {
    std::string_view path;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t original_size;
};

// The file of `files` at `path` (exact match), or nullptr.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files,
                                       std::string_view path) noexcept;

// The file's bytes, decompressed.
[[nodiscard]] Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace kvo::config

namespace kvo::web {

// The page's table, defined by the source generated at build time (empty in
// a development build) and linked into the program only: main hands it to
// the application context.
std::span<const config::EmbeddedFile> page_files() noexcept;

}  // namespace kvo::web
