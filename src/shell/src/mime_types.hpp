#pragma once
// Content types by file name extension (case-insensitive), for the page's
// own files and for library files served to the page. Never sniffed: an
// unknown extension is application/octet-stream.

#include <string_view>

namespace kvo::shell {

std::string_view mime_type_for(std::string_view path) noexcept;

}  // namespace kvo::shell
