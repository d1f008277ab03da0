#pragma once
// What the cover maker's programs share. kvo-cover-maker, the program the
// app starts, tells the file's kind and becomes (execve, so under the same
// limits) the program of that kind, kvo-cover-maker-<kind> beside it: each
// kind's program is linked with that kind's libraries only, so no file pays
// for loading the decoders of the others.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/covers/maker.hpp"

namespace kvo::covers {

inline constexpr std::string_view kNotACoverKind = "not a picture, video, sound, PDF or 3D model";

// The process's settings, made first in every program.
void prepare_cover_process();

// Becomes the program of `kind` with the same arguments; returns only when
// it cannot be started, with the reason.
[[nodiscard]] Error become_kind_program(SourceKind kind, char** argv);

// The answer to the app: the cover on standard output, or the reason on
// standard error. The exit status.
[[nodiscard]] int answer(const Result<std::vector<std::uint8_t>>& cover);

}  // namespace kvo::covers
