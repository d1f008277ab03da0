#pragma once
// What a cover draws of a material: its base colour and base-colour
// texture. Nothing else of it (metalness, normal maps) shows at this size.

#include <array>
#include <filesystem>
#include <optional>

#include "kvo/codec/image.hpp"

struct aiScene;
struct aiMaterial;

namespace kvo::render3d {

struct BaseColour {
    std::array<float, 4> factor{0.8f, 0.8f, 0.8f, 1.0f};
    std::optional<codec::Image> texture;  // 3 or 4 channels, top row first
};

// The texture comes from the file itself (glTF/GLB, FBX) or from a file
// named by a path relative to the model; a path that leaves the model's
// folder, or a picture that does not decode, leaves the material untextured.
[[nodiscard]] BaseColour base_colour(const aiScene& scene, const aiMaterial& material,
                                     const std::filesystem::path& folder);

}  // namespace kvo::render3d
