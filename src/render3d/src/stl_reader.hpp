#pragma once
// Binary STL read straight into a scene, without the importer: the format
// is a flat array of triangles, and the importer's general path (a face
// object and a normal per corner) costs several times the time and memory
// of the triangles themselves on the million-triangle files STL is used for.

#include <filesystem>
#include <memory>

#include "kvo/base/result.hpp"

struct aiScene;

namespace kvo::render3d {

// A scene of one mesh whose consecutive vertex triples are its triangles
// (no faces, no normals: they are drawn as they come, shaded flat). The
// file's size has been checked against its triangle count (check_stl_sizes).
[[nodiscard]] Result<std::shared_ptr<aiScene>> read_binary_stl(const std::filesystem::path& path);

}  // namespace kvo::render3d
