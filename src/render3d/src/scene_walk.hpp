#pragma once
// The imported node tree flattened into what is drawn: each mesh with the
// transform of every node that places it, and the bounds of it all.

#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/render3d/framing.hpp"
#include "mat4.hpp"

struct aiScene;

namespace kvo::render3d {

struct MeshInstance {
    unsigned mesh = 0;
    Mat4 world;
};

struct SceneLayout {
    std::vector<MeshInstance> instances;
    Bounds bounds;
};

// The most mesh placements drawn, and the deepest node nesting followed:
// a file can reference one mesh from millions of nodes.
inline constexpr std::size_t kMaxInstances = 100'000;

// Fails when nothing with triangles is placed, or the bounds are not finite.
[[nodiscard]] Result<SceneLayout> lay_out_scene(const aiScene& scene);

}  // namespace kvo::render3d
