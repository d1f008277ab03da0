/*
 * Reads a model file into an imported scene, keeping every file access inside the model's folder
 * and refusing inputs whose sizes or faces would break later steps. read_model_file checks the
 * extension and file size, sends binary STL to its own reader, and hands other files to the
 * importer through a ConfinedIOSystem, which uses inside_folder to refuse paths outside the
 * canonical folder. The importer first reads with no post-processing. check_faces then validates
 * the raw faces, and only after that are normals generated and primitives sorted; check_scene
 * limits the totals at the end.
 */
#include "model_file.hpp"

#include <assimp/DefaultIOSystem.h>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "declared_sizes.hpp"
#include "stl_reader.hpp"

namespace kvo::render3d {

namespace fs = std::filesystem;

namespace {

// The importer's own file access, refusing every file outside the folder.
class ConfinedIOSystem : public Assimp::DefaultIOSystem {
  public:
    explicit ConfinedIOSystem(fs::path folder) : folder_(std::move(folder)) {}

    bool Exists(const char* file) const override {
        return inside_folder(folder_, file) && Assimp::DefaultIOSystem::Exists(file);
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        // Any mode that could write, append or update is refused, so the importer can only read.
        if (std::string_view(mode).find_first_of("wa+") != std::string_view::npos) return nullptr;
        if (!inside_folder(folder_, file)) return nullptr;
        return Assimp::DefaultIOSystem::Open(file, mode);
    }

  private:
    fs::path folder_;
};

// Lower-cases byte by byte through unsigned char, so ".GLB" matches ".glb".
std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

constexpr std::array kModelExtensions = {".gltf", ".glb", ".obj", ".fbx",
                                         ".stl",  ".ply", ".dae", ".3ds"};

Result<std::vector<std::uint8_t>> read_head(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("model: cannot open the file");
    std::vector<std::uint8_t> head(limit);
    // A file shorter than the limit is not an error: the buffer shrinks to the bytes actually
    // read.
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// Sums that the drawing allocates for, checked once the importer is done.
Result<void> check_scene(const aiScene& scene) {
    std::uint64_t vertices = 0, faces = 0;
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) {
        const aiMesh* mesh = scene.mMeshes[i];
        if (mesh == nullptr) return fail("model: a mesh is missing");
        vertices += mesh->mNumVertices;
        faces += mesh->mNumFaces;
    }
    // Faces are held to the vertex limit too, and either total being zero means there is nothing
    // to draw.
    if (vertices > kMaxModelVertices || faces > kMaxModelVertices)
        return fail("model: too many vertices (" + std::to_string(vertices) + ")");
    if (vertices == 0 || faces == 0) return fail("model: the model has no triangles");
    return {};
}

// Every face of every mesh has corners, and each names a vertex.
Result<void> check_faces(const aiScene& scene) {
    // Runs on the bare scene, before the post-processing steps that index vertices through these
    // faces.
    if (scene.mMeshes == nullptr && scene.mNumMeshes > 0) return fail("model: a mesh is missing");
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) {
        const aiMesh* mesh = scene.mMeshes[i];
        if (mesh == nullptr) return fail("model: a mesh is missing");
        if (mesh->mNumFaces > 0 && mesh->mFaces == nullptr) return fail("model: a mesh has no faces");
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 0 || face.mIndices == nullptr)
                return fail("model: a face has no corners");
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                if (face.mIndices[k] >= mesh->mNumVertices)
                    return fail("model: a face names a vertex the mesh lacks");
            }
        }
    }
    return {};
}

}  // namespace

bool inside_folder(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    // weakly_canonical resolves links and .. in the part that exists, so /m/tex/../a.png becomes
    // /m/a.png and /m/../x.png becomes /x.png.
    const fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    // Every component of folder must match the start of the resolved path, and the resolved path
    // must go at least one component further; with folder /m, /m/a.png passes while /m itself and
    // /x.png do not.
    const auto [f, r] = std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    return f == folder.end() && r != resolved.end();
}

Result<ModelFile> read_model_file(const fs::path& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".blend")
        return fail("model: .blend files cannot be read without their own program; no cover");
    if (std::find(kModelExtensions.begin(), kModelExtensions.end(), ext) == kModelExtensions.end())
        return fail("model: unsupported model format \"" + ext + "\"");

    std::error_code ec;
    // Taking the canonical path makes model.folder canonical, which inside_folder needs because it
    // compares folder's components without resolving them.
    const fs::path file = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(file, ec)) return fail("model: the file cannot be read");
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return fail("model: the file cannot be read");
    if (size == 0) return fail("model: the file is empty");
    if (size > kMaxModelFileBytes) return fail("model: the file is too large");

    ModelFile model;
    model.folder = file.parent_path();
    // STL and PLY heads are checked against the file size before any parse, using the first 512
    // bytes for STL and 64 KiB for PLY.
    if (ext == ".stl" || ext == ".ply") {
        const auto head = KVO_TRY(read_head(file, ext == ".stl" ? 512 : 64 * 1024));
        KVO_TRY_VOID(ext == ".stl" ? check_stl_sizes(head, size) : check_ply_sizes(head, size));
        // Binary STL skips the importer; its scene is held by own_scene and importer stays null.
        if (ext == ".stl" && stl_is_binary(head)) {
            model.own_scene = KVO_TRY(read_binary_stl(file));
            model.scene = model.own_scene.get();
            return model;
        }
    }

    // The scene pointers returned by ReadFile and ApplyPostProcessing point into the importer, so
    // ModelFile keeps it alive through this shared pointer.
    model.importer = std::make_shared<Assimp::Importer>();
    model.importer->SetIOHandler(new ConfinedIOSystem(model.folder));  // the importer owns it
    // Points and lines draw nothing on a cover; the importer drops them.
    model.importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                       aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // The importer's later steps trust the faces and crash on one with no
    // corners or an index past the vertices, so the file is read bare, its
    // faces checked here, and the steps run after. Polygons are cut into
    // triangles when drawn (gl_renderer), not by the importer's step, which
    // aborts on them.
    const unsigned flags = aiProcess_GenNormals | aiProcess_SortByPType | aiProcess_FlipUVs;
    const aiScene* scene = nullptr;
    try {
        // Flags 0 reads the file bare; if ApplyPostProcessing returns null, the check below
        // reports the importer's error text.
        scene = model.importer->ReadFile(file.string(), 0);
        if (scene != nullptr) {
            KVO_TRY_VOID(check_faces(*scene));
            scene = model.importer->ApplyPostProcessing(flags);
        }
    } catch (const std::bad_alloc&) {
        return fail("model: out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("model: ") + e.what());
    }
    if (scene == nullptr) {
        std::string why = model.importer->GetErrorString();
        if (why.empty()) why = "the file cannot be read";
        return fail("model: " + why);
    }
    // A scene marked incomplete, or one without a root node, gives the layout nothing to walk.
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mRootNode == nullptr)
        return fail("model: the scene is incomplete");
    KVO_TRY_VOID(check_scene(*scene));
    model.scene = scene;
    return model;
}

}  // namespace kvo::render3d
