#pragma once
// Model files written by the tests themselves: a box as OBJ (with its
// MTL), binary STL, PLY and glTF, each with the colour or texture a test
// looks for in the picture.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvo::render3d::testing {

namespace fs = std::filesystem;

struct Box {
    std::array<float, 3> min{0, 0, 0}, max{1, 1, 1};
};

// A box's 12 triangles, wound outwards, with per-face normals and a 0..1
// texture square on every face.
struct Mesh {
    std::vector<std::array<float, 3>> positions, normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;
};
[[nodiscard]] Mesh box_mesh(const Box& box);

// OBJ faces "f v/vt/vn"; with `mtl`, a "mtllib"/"usemtl" pair naming it.
void write_obj(const fs::path& path, const Mesh& mesh, const std::string& mtl_name = {});
// Binary STL.
void write_stl(const fs::path& path, const Mesh& mesh);

struct GltfOptions {
    std::array<float, 4> base_colour{1, 1, 1, 1};
    // The texture picture: put in the file as a data URI when `embed`,
    // otherwise referred to by `image_uri`.
    std::optional<std::vector<std::uint8_t>> image;
    std::string image_uri;
    // Where the geometry lives: "" for a data URI, else this URI (the
    // caller writes `buffer_bytes()` there, or not).
    std::string buffer_uri;
};
// The glTF's geometry buffer for `mesh`, as write_gltf lays it out.
[[nodiscard]] std::vector<std::uint8_t> buffer_bytes(const Mesh& mesh);
void write_gltf(const fs::path& path, const Mesh& mesh, const GltfOptions& options);

[[nodiscard]] std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace kvo::render3d::testing
