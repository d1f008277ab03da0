/*
 * Works out one imported material's base colour and optional base-colour texture, taken either
 * from a picture stored inside the model or from a picture file beside it. base_colour reads the
 * colour keys, then the texture slot, and picks embedded_texture or texture_file. Both of these
 * pass bytes through decode, and any failure leaves the texture empty instead of failing the
 * material.
 */
#include "material.hpp"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kvo/codec/cover_pipeline.hpp"
#include "model_file.hpp"

namespace kvo::render3d {

namespace fs = std::filesystem;

namespace {

// The largest texture file read from disk.
constexpr std::uintmax_t kMaxTextureFileBytes = 64ull << 20;

// Only the decoded picture is kept; the decoder's error is dropped, so a bad texture just leaves
// the material untextured.
std::optional<codec::Image> decode(std::span<const std::uint8_t> bytes) {
    auto image = codec::decode_picture(bytes);
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::optional<codec::Image> embedded_texture(const aiTexture& texture) {
    if (texture.pcData == nullptr || texture.mWidth == 0) return std::nullopt;
    if (texture.mHeight == 0) {
        // A whole picture file kept inside the model, mWidth bytes long.
        return decode({reinterpret_cast<const std::uint8_t*>(texture.pcData), texture.mWidth});
    }
    // Otherwise pcData holds mWidth × mHeight raw texels, and the byte total is checked before
    // allocating: 1024 × 1024 texels need 4 MiB.
    const std::uint64_t pixels = std::uint64_t{texture.mWidth} * texture.mHeight;
    if (pixels * 4 > codec::kDecodeLimitBytes) return std::nullopt;
    codec::Image image = codec::Image::allocate({texture.mWidth, texture.mHeight}, 4);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const aiTexel& t = texture.pcData[i];
        std::uint8_t* p = image.pixels.get() + i * 4;
        p[0] = t.r, p[1] = t.g, p[2] = t.b, p[3] = t.a;
    }
    return image;
}

std::optional<codec::Image> texture_file(const fs::path& folder, std::string name) {
    // Backslash separators become slashes so such a path resolves; absolute or drive-rooted names
    // are refused before joining.
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path relative(name);
    if (name.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    const fs::path path = folder / relative;
    if (!inside_folder(folder, path)) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Empty and oversized files are refused before a buffer of that size is made.
    if (ec || size == 0 || size > kMaxTextureFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return decode(bytes);
}

}  // namespace

BaseColour base_colour(const aiScene& scene, const aiMaterial& material, const fs::path& folder) {
    BaseColour out;
    aiColor4D colour;
    // The base-colour key wins over the diffuse one; channels are clamped to 0..1 and alpha is
    // always 1.
    if (material.Get(AI_MATKEY_BASE_COLOR, colour) == aiReturn_SUCCESS ||
        material.Get(AI_MATKEY_COLOR_DIFFUSE, colour) == aiReturn_SUCCESS) {
        out.factor = {std::clamp(colour.r, 0.0f, 1.0f), std::clamp(colour.g, 0.0f, 1.0f),
                      std::clamp(colour.b, 0.0f, 1.0f), 1.0f};
    }
    aiString path;
    if (material.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != aiReturn_SUCCESS &&
        material.GetTexture(aiTextureType_DIFFUSE, 0, &path) != aiReturn_SUCCESS) {
        return out;
    }
    try {
        // A name found among the embedded textures is read from memory; a name starting with '*'
        // that is not found there is never looked up on disk.
        if (const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str())) {
            out.texture = embedded_texture(*embedded);
        } else if (path.length > 0 && path.data[0] != '*') {
            out.texture = texture_file(folder, path.C_Str());
        }
    } catch (const std::bad_alloc&) {
        out.texture.reset();
    }
    // A texture carries the colour; a diffuse colour some exporters leave
    // beside it (often black or white) would only tint it.
    if (out.texture && material.Get(AI_MATKEY_BASE_COLOR, colour) != aiReturn_SUCCESS)
        out.factor = {1.0f, 1.0f, 1.0f, 1.0f};
    return out;
}

}  // namespace kvo::render3d
