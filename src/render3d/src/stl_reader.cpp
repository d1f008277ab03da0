/*
 * Reads a binary STL file straight into a one-mesh scene. The file starts with an 84-byte head
 * whose last four bytes give the triangle count, followed by 50-byte triangle records read in
 * chunks of up to 65,536 (3,276,800 bytes). Vertices are stored three per triangle, in order, with
 * no face list, under one root node and one default material.
 */
#include "stl_reader.hpp"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace kvo::render3d {

namespace {

constexpr std::size_t kHeader = 84;
constexpr std::size_t kTriangle = 50;
constexpr std::size_t kTrianglesPerRead = 1 << 16;

}  // namespace

Result<std::shared_ptr<aiScene>> read_binary_stl(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[kHeader];
    if (!in.read(reinterpret_cast<char*>(header), kHeader)) return fail("model: the STL file is truncated");
    std::uint32_t count = 0;
    // The triangle count is taken from bytes 80 to 83 of the head.
    std::memcpy(&count, header + 80, 4);

    auto scene = std::make_shared<aiScene>();
    scene->mRootNode = new aiNode("stl");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh*[1]{new aiMesh()};
    aiMesh& mesh = *scene->mMeshes[0];
    mesh.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh.mNumVertices = count * 3;
    mesh.mNumFaces = count;
    mesh.mVertices = new aiVector3D[std::size_t{count} * 3];

    std::vector<unsigned char> chunk(kTrianglesPerRead * kTriangle);
    aiVector3D* out = mesh.mVertices;
    // A short read at any chunk fails the whole file instead of keeping a partial mesh.
    for (std::uint32_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(kTrianglesPerRead, count - done);
        if (!in.read(reinterpret_cast<char*>(chunk.data()),
                     static_cast<std::streamsize>(n * kTriangle)))
            return fail("model: the STL file is truncated");
        for (std::size_t t = 0; t < n; ++t) {
            // 12 bytes of facet normal (recomputed when drawn), then three
            // corners of three little-endian floats.
            float corners[9];
            // The last 2 bytes of each record, after the 48 bytes of normal and corners, are not
            // read.
            std::memcpy(corners, chunk.data() + t * kTriangle + 12, sizeof corners);
            for (int c = 0; c < 3; ++c) {
                *out++ = aiVector3D(corners[c * 3], corners[c * 3 + 1], corners[c * 3 + 2]);
            }
        }
        done += static_cast<std::uint32_t>(n);
    }
    return scene;
}

}  // namespace kvo::render3d
