#pragma once
// A model file read by the importer, confined to its own folder.

#include <filesystem>
#include <memory>

#include "kvo/base/result.hpp"

struct aiScene;
namespace Assimp {
class Importer;
}

namespace kvo::render3d {

// The most bytes a model file may have.
inline constexpr std::uint64_t kMaxModelFileBytes = 1ull << 30;

struct ModelFile {
    std::shared_ptr<Assimp::Importer> importer;  // owns the scene it read
    std::shared_ptr<aiScene> own_scene;          // or the scene read without it
    // Triangles only; meshes without faces are vertex triples, without
    // normals are shaded flat.
    const aiScene* scene = nullptr;
    std::filesystem::path folder;                 // canonical; nothing outside it is read
};

// Reads the model: its format from the extension, declared sizes checked
// first, every file the importer opens (material libraries, buffers) kept
// inside the model's folder, the scene's totals checked after.
[[nodiscard]] Result<ModelFile> read_model_file(const std::filesystem::path& path);

// Whether `candidate` names a file inside `folder` (canonical) once `..`
// and links are resolved.
[[nodiscard]] bool inside_folder(const std::filesystem::path& folder,
                                 const std::filesystem::path& candidate);

}  // namespace kvo::render3d
