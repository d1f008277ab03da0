// Telling a file's kind from its bytes.

#include <algorithm>
#include <cstring>

#include "kvo/codec/cover_pipeline.hpp"
#include "kvo/covers/maker.hpp"

namespace kvo::covers {

namespace {

// True only when the whole magic fits in head at that offset and matches byte for byte, so a short
// head never matches.
bool at(std::span<const std::uint8_t> d, std::size_t offset, std::string_view magic) {
    return d.size() >= offset + magic.size() && std::memcmp(d.data() + offset, magic.data(), magic.size()) == 0;
}

// The lowercased text after the last dot of the last path part: "a/x.tar.GZ" gives "gz", while
// ".hidden" and a name without a dot give empty.
std::string extension(std::string_view name) {
    const auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool one_of(const std::string& ext, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

// These names also complete the kind program's name "kvo-cover-maker-<name>" in
// become_kind_program, so model3d runs "kvo-cover-maker-3d".
std::string_view source_kind_name(SourceKind kind) {
    switch (kind) {
        case SourceKind::image: return "image";
        case SourceKind::video: return "video";
        case SourceKind::audio: return "audio";
        case SourceKind::document: return "document";
        case SourceKind::model3d: return "3d";
        case SourceKind::unknown: break;
    }
    return "unknown";
}

// Inverts source_kind_name for all six kinds, "unknown" included; any other text, or a different
// case, gives nullopt.
std::optional<SourceKind> source_kind_from_name(std::string_view name) {
    for (const auto kind : {SourceKind::image, SourceKind::video, SourceKind::audio, SourceKind::document,
                            SourceKind::model3d, SourceKind::unknown})
        if (source_kind_name(kind) == name) return kind;
    return std::nullopt;
}

// The checks run in order and the first match wins, so a file matching several patterns gets the
// earliest kind.
SourceKind sniff_source(std::span<const std::uint8_t> head, std::string_view name) {
    const std::string ext = extension(name);
    // Model formats first: glTF binaries and FBX have magic numbers; the text
    // formats (OBJ, glTF JSON, ASCII STL and PLY, DAE) are known by name.
    if (at(head, 0, "glTF") || at(head, 0, "Kaydara FBX Binary")) return SourceKind::model3d;
    if (at(head, 0, "ply\n") || at(head, 0, "ply\r\n")) return SourceKind::model3d;
    // Model names are checked before any other kind's magic, so a file named .stl is a model
    // whatever its bytes.
    if (one_of(ext, {"obj", "gltf", "stl", "dae", "3ds", "fbx", "glb", "ply"})) return SourceKind::model3d;
    // Image is chosen only when the codec finds no reason to refuse the first 16 bytes and,
    // besides that, a known magic number or a .tga name agrees.
    if (!codec::unsupported_picture_reason(head.first(std::min<std::size_t>(head.size(), 16)))) {
        // A TGA is told from its header's fields alone, with no magic
        // number; such fields in a file of another name are more likely
        // chance than a picture.
        const bool magic = at(head, 0, "\x89PNG") || at(head, 0, "\xff\xd8\xff") || at(head, 0, "RIFF") ||
                           at(head, 0, "GIF8") || at(head, 0, "BM") || at(head, 0, "II*") ||
                           at(head, 0, std::string_view("MM\0*", 4)) || at(head, 4, "ftyp");
        if (magic || ext == "tga") return SourceKind::image;
    }
    if (at(head, 0, "%PDF-")) return SourceKind::document;
    // A PDF header may follow other bytes; it is searched for within the first 1024 bytes.
    for (std::size_t i = 1; i + 5 <= std::min<std::size_t>(head.size(), 1024); ++i)
        if (at(head, i, "%PDF-")) return SourceKind::document;
    if (at(head, 0, "ID3") || at(head, 0, "fLaC") || (at(head, 0, "RIFF") && at(head, 8, "WAVE")))
        return SourceKind::audio;
    // A 0xFF byte followed by a byte with its top three bits set is taken as an MPEG audio frame's
    // sync.
    if (head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && !at(head, 0, "\xff\xd8"))
        return SourceKind::audio;  // an MPEG audio frame
    // An Ogg stream is audio unless the name ends in .ogv or .ogm.
    if (at(head, 0, "OggS")) return one_of(ext, {"ogv", "ogm"}) ? SourceKind::video : SourceKind::audio;
    // ftyp files the image check accepted have already returned; here the M4A or M4B brand, or
    // such a name, means audio, and any other brand means video.
    if (at(head, 4, "ftyp"))
        return at(head, 8, "M4A ") || at(head, 8, "M4B ") || one_of(ext, {"m4a", "m4b"}) ? SourceKind::audio
                                                                                        : SourceKind::video;
    // Also video: Matroska's EBML header, RIFF AVI, bare QuickTime atoms at offset 4, and an MPEG
    // program stream pack start.
    if (at(head, 0, "\x1a\x45\xdf\xa3") || (at(head, 0, "RIFF") && at(head, 8, "AVI ")) || at(head, 4, "moov") ||
        at(head, 4, "mdat") || at(head, 4, "wide") || at(head, 4, "free") || at(head, 0, std::string_view("\0\0\1\xba", 4)))
        return SourceKind::video;
    return SourceKind::unknown;
}

}  // namespace kvo::covers
