/*
 * Flattens the imported node tree into a list of mesh placements with world transforms and one box
 * around everything placed. lay_out_scene walks the nodes with an explicit stack and multiplies
 * each node's transform onto its parent's. It measures each mesh once through mesh_bounds, then
 * grows the scene box by the eight transformed corners of each placed mesh's box.
 */
#include "scene_walk.hpp"

#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvo::render3d {

namespace {

// The importer's a-row is its first row, so copying the rows in order gives the same row-major
// layout Mat4 uses.
Mat4 from_ai(const aiMatrix4x4& a) {
    return Mat4{{a.a1, a.a2, a.a3, a.a4, a.b1, a.b2, a.b3, a.b4, a.c1, a.c2, a.c3, a.c4, a.d1,
                 a.d2, a.d3, a.d4}};
}

// The bottom row is ignored and there is no divide, so the transform is treated as affine.
Vec3 transform_point(const Mat4& t, Vec3 p) {
    const auto& m = t.m;
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
            m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

void include(Bounds& b, Vec3 p) {
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
}

// An infinite min and a negative-infinite max let the first included point set both corners; a box
// that is never grown keeps min > max.
Bounds empty_bounds() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf, inf}, {-inf, -inf, -inf}};
}

// A mesh's own box: its placements' boxes are its corners transformed,
// which costs eight points per placement instead of every vertex.
Bounds mesh_bounds(const aiMesh& mesh) {
    Bounds b = empty_bounds();
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        const aiVector3D& v = mesh.mVertices[i];
        // Non-finite vertices are left out so one bad coordinate cannot spread to the whole box.
        if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
            include(b, {v.x, v.y, v.z});
    }
    return b;
}

bool drawable(const aiMesh* mesh) {
    return mesh != nullptr && mesh->mNumFaces > 0 && mesh->mNumVertices > 0 &&
           (mesh->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)) != 0;
}

}  // namespace

Result<SceneLayout> lay_out_scene(const aiScene& scene) {
    // Per-mesh boxes are measured lazily and cached, since many nodes may place the same mesh.
    std::vector<Bounds> own(scene.mNumMeshes, empty_bounds());
    std::vector<bool> measured(scene.mNumMeshes, false);

    SceneLayout layout;
    layout.bounds = empty_bounds();
    struct Pending {
        const aiNode* node;
        Mat4 parent;
        int depth;
    };
    // An explicit stack: a crafted file may nest nodes deeper than the
    // call stack could follow.
    std::vector<Pending> stack{{scene.mRootNode, Mat4::identity(), 0}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // Null children are skipped, and visited counts nodes so the walk stops doing work after
        // kMaxInstances of them.
        if (p.node == nullptr || ++visited > kMaxInstances) continue;
        const Mat4 world = p.parent * from_ai(p.node->mTransformation);
        for (unsigned i = 0; i < p.node->mNumMeshes; ++i) {
            const unsigned index = p.node->mMeshes[i];
            if (index >= scene.mNumMeshes || !drawable(scene.mMeshes[index])) continue;
            if (layout.instances.size() >= kMaxInstances) break;
            if (!measured[index]) {
                own[index] = mesh_bounds(*scene.mMeshes[index]);
                measured[index] = true;
            }
            const Bounds& b = own[index];
            if (b.min.x > b.max.x) continue;  // no finite vertex
            // Bits 0, 1 and 2 of c choose max or min for x, y and z; c = 5 takes (max.x, min.y,
            // max.z).
            for (int c = 0; c < 8; ++c) {
                include(layout.bounds,
                        transform_point(world, {(c & 1) ? b.max.x : b.min.x,
                                                (c & 2) ? b.max.y : b.min.y,
                                                (c & 4) ? b.max.z : b.min.z}));
            }
            layout.instances.push_back({index, world});
        }
        // Children below depth 1000 are not followed, which caps nesting separately from the node
        // count.
        if (p.depth < 1000) {
            for (unsigned i = 0; i < p.node->mNumChildren; ++i)
                stack.push_back({p.node->mChildren[i], world, p.depth + 1});
        }
    }
    if (layout.instances.empty()) return fail("model: the model has no triangles");
    const Bounds& b = layout.bounds;
    for (float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) {
        if (!std::isfinite(v)) return fail("model: the model's coordinates are not finite");
    }
    return layout;
}

}  // namespace kvo::render3d
