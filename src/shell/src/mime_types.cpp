/*
 * Maps a path's file-name extension to a content type by a case-insensitive lookup in a fixed
 * table, falling back to application/octet-stream.
 */
#include "mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace kvo::shell {
namespace {

// Searched linearly from the top. Each extension appears once and in lowercase, matching the
// lowercased lookup key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"pdf", "application/pdf"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"obj", "model/obj"},
    {"stl", "model/stl"},
    {"fbx", "application/octet-stream"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) noexcept {
    const auto slash = path.rfind('/');
    // Only the last path segment counts, so a dot in a folder name, as in "a.d/file", is not taken
    // for an extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // No dot, a trailing dot as in "file.", or an extension longer than 7 characters (size - dot >
    // 8) gives the fallback. "x/photo.JPG" passes with dot 5 and size 9.
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 8)
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace kvo::shell
