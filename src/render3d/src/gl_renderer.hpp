#pragma once
// Drawing a laid-out scene into an offscreen framebuffer with OpenGL ES 3
// and reading the picture back. Needs a current context (EglContext).

#include <filesystem>

#include "kvo/base/result.hpp"
#include "kvo/codec/image.hpp"
#include "kvo/render3d/framing.hpp"
#include "scene_walk.hpp"

struct aiScene;

namespace kvo::render3d {

// The page's dark ground, top and bottom of the picture (sRGB, 0..255).
inline constexpr std::array<std::uint8_t, 3> kGroundTop{0x0a, 0x0c, 0x12};
inline constexpr std::array<std::uint8_t, 3> kGroundBottom{0x10, 0x14, 0x1d};

[[nodiscard]] Result<codec::Image> draw_scene(const aiScene& scene, const SceneLayout& layout,
                                              const Camera& camera,
                                              const std::filesystem::path& folder, int size);

}  // namespace kvo::render3d
