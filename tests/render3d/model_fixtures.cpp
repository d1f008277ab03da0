/*
 * Builds a box mesh and writes meshes as OBJ, binary STL or glTF files for the render tests.
 * box_mesh gives each face its own four vertices, so the positions, normals and uvs arrays stay
 * parallel and one index serves all three. buffer_bytes packs these arrays in a fixed order, and
 * write_gltf computes its buffer-view offsets from the same per-item sizes, so the two must change
 * together. base64 embeds the buffer or an image as a data URI unless GltfOptions names a URI,
 * which is then written as given.
 */
#include "model_fixtures.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

namespace kvo::render3d::testing {

// Six faces of four vertices give 24 vertices and 36 indices (two triangles per face), or 12
// triangles.
Mesh box_mesh(const Box& b) {
    Mesh m;
    // Each face: its normal axis and sign, and two in-plane axes ordered so
    // that (u × v) points along the normal.
    struct Face {
        int axis;
        float sign;
        int u, v;
    };
    // For example, {0, 1, 1, 2} is the +X face with u = Y and v = Z, and Y × Z = +X; {0, -1, 2, 1}
    // swaps u and v, so Z × Y = −X.
    const Face faces[] = {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0},
                          {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}};
    for (const Face& f : faces) {
        // Index of this face's first corner, since the earlier faces have already added their
        // vertices.
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        for (int corner = 0; corner < 4; ++corner) {
            // Corners 0 to 3 take (u, v) = (0,0), (1,0), (1,1), (0,1), going counter-clockwise
            // when seen from the side the normal points to.
            const int cu = (corner == 1 || corner == 2), cv = corner >= 2;
            std::array<float, 3> p{};
            p[f.axis] = f.sign > 0 ? b.max[f.axis] : b.min[f.axis];
            p[f.u] = cu ? b.max[f.u] : b.min[f.u];
            p[f.v] = cv ? b.max[f.v] : b.min[f.v];
            std::array<float, 3> n{};
            n[f.axis] = f.sign;
            m.positions.push_back(p);
            m.normals.push_back(n);
            // The uv is the corner's 0/1 position in the face.
            m.uvs.push_back({static_cast<float>(cu), static_cast<float>(cv)});
        }
        // Two triangles, (0,1,2) and (0,2,3), sharing the diagonal from corner 0 to corner 2 and
        // keeping the corner winding.
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return m;
}

void write_obj(const fs::path& path, const Mesh& mesh, const std::string& mtl_name) {
    std::ofstream out(path);
    // The material lines are written only when a library name is given.
    if (!mtl_name.empty()) out << "mtllib " << mtl_name << "\nusemtl surface\n";
    for (const auto& p : mesh.positions) out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (const auto& t : mesh.uvs) out << "vt " << t[0] << ' ' << t[1] << '\n';
    for (const auto& n : mesh.normals) out << "vn " << n[0] << ' ' << n[1] << ' ' << n[2] << '\n';
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
        out << 'f';
        for (std::size_t k = 0; k < 3; ++k) {
            // OBJ indices start at 1, and the same number serves v, vt and vn because the arrays
            // are parallel: index 0 becomes "1/1/1".
            const auto v = mesh.indices[i + k] + 1;
            out << ' ' << v << '/' << v << '/' << v;
        }
        out << '\n';
    }
}

// Each triangle record is a 12-byte normal, three 12-byte corners and a two-byte attribute, 50
// bytes in all, after the 80-byte header and the four-byte count; values are written in host byte
// order.
void write_stl(const fs::path& path, const Mesh& mesh) {
    std::ofstream out(path, std::ios::binary);
    // Array initialisation zero-fills the header after the text.
    char header[80] = "binary box";
    out.write(header, sizeof header);
    const auto count = static_cast<std::uint32_t>(mesh.indices.size() / 3);
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
        // The normal of the first corner serves the whole triangle, which holds for box_mesh,
        // where all four corners of a face share one normal.
        out.write(reinterpret_cast<const char*>(mesh.normals[mesh.indices[i]].data()), 12);
        for (std::size_t k = 0; k < 3; ++k)
            out.write(reinterpret_cast<const char*>(mesh.positions[mesh.indices[i + k]].data()), 12);
        const std::uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
}

// Positions, normals, uvs, then indices, back to back, at 12, 12, 8 and 4 bytes per item; for the
// box this is 288 + 288 + 192 + 144 = 912 bytes.
std::vector<std::uint8_t> buffer_bytes(const Mesh& mesh) {
    std::vector<std::uint8_t> out;
    auto put = [&](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + bytes);
    };
    put(mesh.positions.data(), mesh.positions.size() * 12);
    put(mesh.normals.data(), mesh.normals.size() * 12);
    put(mesh.uvs.data(), mesh.uvs.size() * 8);
    put(mesh.indices.data(), mesh.indices.size() * 4);
    return out;
}

// Each group of three bytes becomes four characters; a final group of one byte ends in "==" and
// one of two bytes ends in "=". Empty input gives an empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The first byte goes into the top 8 bits of the 24-bit group; missing bytes stay zero.
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

void write_gltf(const fs::path& path, const Mesh& mesh, const GltfOptions& o) {
    const std::size_t n = mesh.positions.size();
    // These sizes match what buffer_bytes packs, so the running sums below are the offsets of each
    // view within the buffer.
    const std::size_t pos_bytes = n * 12, nrm_bytes = n * 12, uv_bytes = n * 8,
                      idx_bytes = mesh.indices.size() * 4;
    const auto buffer = buffer_bytes(mesh);
    // The mesh must hold at least one vertex, since the bounds start from the first one; glTF
    // requires min and max on a POSITION accessor.
    std::array<float, 3> lo = mesh.positions[0], hi = mesh.positions[0];
    for (const auto& p : mesh.positions)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);

    std::ostringstream j;
    // Without a buffer_uri the buffer is embedded as base64; otherwise the given URI is written
    // unchanged, whether relative or absolute.
    const std::string uri = o.buffer_uri.empty()
                                ? "data:application/octet-stream;base64," + base64(buffer)
                                : o.buffer_uri;
    // Component type 5126 is float and 5125 is unsigned 32-bit int in glTF.
    j << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},)"
      << R"("indices":3,"material":0}]}],)"
      << R"("buffers":[{"byteLength":)" << buffer.size() << R"(,"uri":")" << uri << R"("}],)"
      << R"("bufferViews":[)"
      << R"({"buffer":0,"byteOffset":0,"byteLength":)" << pos_bytes << "},"
      << R"({"buffer":0,"byteOffset":)" << pos_bytes << R"(,"byteLength":)" << nrm_bytes << "},"
      << R"({"buffer":0,"byteOffset":)" << pos_bytes + nrm_bytes << R"(,"byteLength":)"
      << uv_bytes << "},"
      << R"({"buffer":0,"byteOffset":)" << pos_bytes + nrm_bytes + uv_bytes
      << R"(,"byteLength":)" << idx_bytes << "}],"
      << R"("accessors":[)"
      << R"({"bufferView":0,"componentType":5126,"count":)" << n << R"(,"type":"VEC3","min":[)"
      << lo[0] << ',' << lo[1] << ',' << lo[2] << R"(],"max":[)" << hi[0] << ',' << hi[1] << ','
      << hi[2] << "]},"
      << R"({"bufferView":1,"componentType":5126,"count":)" << n << R"(,"type":"VEC3"},)"
      << R"({"bufferView":2,"componentType":5126,"count":)" << n << R"(,"type":"VEC2"},)"
      << R"({"bufferView":3,"componentType":5125,"count":)" << mesh.indices.size()
      << R"(,"type":"SCALAR"}],)"
      << R"("materials":[{"pbrMetallicRoughness":{"metallicFactor":0,"baseColorFactor":[)"
      << o.base_colour[0] << ',' << o.base_colour[1] << ',' << o.base_colour[2] << ','
      << o.base_colour[3] << "]";
    // Embedded image bytes take precedence over image_uri, and become a PNG data URI.
    const bool textured = o.image.has_value() || !o.image_uri.empty();
    if (textured) j << R"(,"baseColorTexture":{"index":0})";
    j << "}}]";
    if (textured) {
        const std::string image_uri =
            o.image ? "data:image/png;base64," + base64(*o.image) : o.image_uri;
        j << R"(,"textures":[{"source":0}],"images":[{"uri":")" << image_uri << R"("}])";
    }
    j << "}";
    // The temporary stream writes the JSON and is closed at the end of the statement.
    std::ofstream(path) << j.str();
}

}  // namespace kvo::render3d::testing
