#pragma once
// A model file drawn as a picture: the cover of a 3D asset.
//
// glTF/GLB, OBJ (with its MTL and textures), FBX, STL, PLY, DAE and 3DS,
// framed on the model's bounds from a three-quarter view, lit by a key and a
// fill light, with base-colour textures, on the page's dark ground. Drawn
// offscreen through EGL: the software renderer where there is no GPU.
//
// The file may be hostile: sizes it declares are checked against the file
// before anything is allocated for them, and it can read nothing outside
// its own folder (material libraries, buffers, textures). Not thread-safe:
// meant to run alone in a child process that holds the limits.

#include <string>

#include "kvo/base/result.hpp"
#include "kvo/codec/image.hpp"

namespace kvo::render3d {

// The side of a cover, in pixels.
inline constexpr int kCoverSide = 768;

// An RGB picture of size × size (1 ≤ size ≤ 4096), or why the model gives
// no cover ("model: …").
[[nodiscard]] Result<codec::Image> render_model(const std::string& path, int size = kCoverSide);

// Reads the model and places its meshes without drawing anything: nothing
// when the file can give a cover, else the same reason render_model would
// give before drawing. Cheap next to drawing (no context, no shaders).
[[nodiscard]] Result<void> check_model(const std::string& path);

}  // namespace kvo::render3d
