#pragma once
// The work of the cover maker child: one file in, one finished cover JPEG
// out (through the cover pipeline: 768 pixels at most, the stored JPEG
// form), or the reason there is none. Runs only inside the limited child
// process (kvo-cover-maker), never in the app: every decoder here reads
// files the person did not write.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/codec/image.hpp"

namespace kvo::covers {

enum class SourceKind { image, video, audio, document, model3d, unknown };

[[nodiscard]] std::string_view source_kind_name(SourceKind kind);
[[nodiscard]] std::optional<SourceKind> source_kind_from_name(std::string_view name);

// What a file is, told from its first bytes (at least 64 when the file has
// them); the name's extension only settles what the bytes leave open (a
// model's text formats, an Ogg or ISO file that may be sound or video).
// Nothing is decoded: the app tells a file's kind this way too, to start
// that kind's program as the child.
[[nodiscard]] SourceKind sniff_source(std::span<const std::uint8_t> head, std::string_view name);

// The cover of the file open at `fd` (read from its start; `path` names it
// for the kind's hint and for a model's neighbouring files). A video without
// a video stream is treated as sound.
[[nodiscard]] Result<std::vector<std::uint8_t>> cover_from_fd(int fd, SourceKind kind, const std::string& path);

// The picture of a 3D model file: rendered offscreen, framed on the model's
// bounds. The one entry the model renderer connects to.
[[nodiscard]] Result<codec::Image> render_model_picture(int fd, const std::string& path);

}  // namespace kvo::covers
