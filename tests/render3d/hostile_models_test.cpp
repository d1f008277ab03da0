// Broken and hostile model files: each gives no picture and a reason,
// without crashing and without allocating what the file merely declares.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "declared_sizes.hpp"
#include "kvo/render3d/render_model.hpp"
#include "model_fixtures.hpp"
#include "support.hpp"

namespace kvo::render3d {
namespace {

namespace fx = kvo::commands::testing;
using namespace kvo::render3d::testing;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Builds a binary STL: an 80-byte header beginning "binary", the triangle count as a native-order
// uint32 at offset 80, then held zeroed 50-byte records. For example, (100000000, 2) gives 184
// bytes, while the declared count would need 5,000,000,084.
std::vector<std::uint8_t> stl_declaring(std::uint32_t triangles, std::size_t held) {
    std::vector<std::uint8_t> out(84 + held * 50, 0);
    std::memcpy(out.data(), "binary", 6);
    std::memcpy(out.data() + 80, &triangles, 4);
    return out;
}

// Cuts the bytes to at most keep; a keep beyond the size leaves them whole.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// Lets the writers, which take a path, provide bytes for the table by writing into a temporary
// folder and reading the file back.
std::vector<std::uint8_t> file_bytes(const std::function<void(const fs::path&)>& write,
                                     const std::string& name) {
    fx::TempDir tmp;
    write(tmp.path() / name);
    return fx::read_file(tmp.path() / name);
}

// Twelve triangles; this is the count the truncated STL case expects in its message.
const Mesh kBox = box_mesh({});

// AddressSanitizer reserves more address space than the limit allows, so
// its build runs the table without it; the reasons still show that the
// declared sizes were refused before anything was allocated for them.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kAddressSpaceLimit = -1;
#else
constexpr int kAddressSpaceLimit = RLIMIT_AS;
#endif

// One hostile file: a label for the trace, the file name to write under (its extension differs
// between otherwise similar cases), the exact bytes, and a piece of the expected message.
struct Case {
    std::string name;
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string reason;  // a part of the message
};

// Built at call time, because the STL and glTF bytes come from writing real files.
std::vector<Case> cases() {
    // A whole box STL is 84 + 12 × 50 = 684 bytes; the cut case keeps five records and 17 bytes of
    // a sixth.
    const auto stl = file_bytes([](const fs::path& p) { write_stl(p, kBox); }, "m.stl");
    const auto gltf = file_bytes([](const fs::path& p) { write_gltf(p, kBox, {}); }, "m.gltf");
    const std::string ply_vertex_bomb =
        "ply\nformat ascii 1.0\nelement vertex 100000000\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // The header declares 100,000,000 vertices of three floats, which would be 1.2e9 bytes, but
    // only 36 zero bytes follow.
    const std::string ply_binary_bomb =
        "ply\nformat binary_little_endian 1.0\nelement vertex 100000000\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n" + std::string(36, '\0');
    // Every reason is looked for as a substring, so "model:" accepts any message that carries that
    // prefix.
    return {
        {"an empty OBJ", "m.obj", {}, "empty"},
        {"an empty STL", "m.stl", {}, "empty"},
        {"an empty glTF", "m.gltf", {}, "empty"},
        {"an OBJ with no vertices", "m.obj", bytes_of("# nothing here\n"), "model:"},
        {"an OBJ with vertices and no faces", "m.obj", bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\n"),
         "model:"},
        {"an OBJ whose faces name vertices it lacks", "m.obj",
         bytes_of("v 0 0 0\nf 1 2 3\nf 7 8 9\n"), "model:"},
        {"a binary STL cut short", "m.stl", truncated(stl, 84 + 50 * 5 + 17), "declares 12"},
        {"a binary STL cut inside its header", "m.stl", truncated(stl, 60), "model:"},
        {"a binary STL declaring 10^8 triangles", "m.stl", stl_declaring(100'000'000, 2),
         "declares 100000000"},
        {"a binary STL declaring no triangles", "m.stl", stl_declaring(0, 0), "no triangles"},
        {"a text PLY declaring 10^8 vertices", "m.ply", bytes_of(ply_vertex_bomb), "100000000"},
        {"a binary PLY declaring 10^8 vertices", "m.ply", bytes_of(ply_binary_bomb), "100000000"},
        {"a PLY with no end to its header", "m.ply",
         bytes_of("ply\nformat ascii 1.0\nelement vertex 3\n"), "PLY"},
        // Found by fuzzing: the importer's PLY parser crashed on this header.
        {"a PLY header with words out of place", "m.ply",
         bytes_of("ply\nformat binary_little_endian 1.0binary_l-ttle_endian 1.0\n"
                  "element vertrtex 3\nproperty0float p\nproperty float y\n"
                  "propertlao yft z\nend_header\n" + std::string(40, '\x7f')),
         "PLY header is malformed"},
        {"a PLY whose header ends in a longer word", "m.ply",
         bytes_of("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                  "end_header2\n1\n"),
         "PLY header is malformed"},
        {"a PLY whose header repeats its format", "m.ply",
         bytes_of("ply\nformat ascii 1.0\nformat binary_little_endian 1.0\nelement vertex 1\n"
                  "property float x\nend_header\n1\n"),
         "PLY header is malformed"},
        {"a glTF cut short", "m.gltf", truncated(gltf, gltf.size() / 2), "model:"},
        {"a glTF whose geometry is a data URI of garbage", "m.gltf",
         bytes_of(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
                  R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                  R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,@@@!!"}],)"
                  R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                  R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}]})"),
         "model:"},
        {"a glTF whose accessor claims 10^8 vertices in a small buffer", "m.gltf",
         bytes_of(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
                  R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                  R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)"
                  R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
                  R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                  R"("accessors":[{"bufferView":0,"componentType":5126,"count":100000000,"type":"VEC3"}]})"),
         "model:"},
        {"a GLB cut inside its header", "m.glb", bytes_of("glTF\x02\0\0\0"), "model:"},
        {"an FBX of noise", "m.fbx", bytes_of("Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0garbage"),
         "model:"},
        {"a DAE that is not XML", "m.dae", bytes_of("<COLLADA><library_geometries><geom"),
         "model:"},
        {"a 3DS chunk claiming more than the file", "m.3ds",
         std::vector<std::uint8_t>{0x4d, 0x4d, 0xff, 0xff, 0xff, 0x7f, 0x3d, 0x3d, 0x10, 0, 0, 0},
         "model:"},
        {"a .blend file", "m.blend", bytes_of("BLENDER-v300REND"), ".blend"},
        {"an unknown kind of file", "m.xyz", bytes_of("1 2 3\n"), "unsupported model format"},
    };
}

TEST(HostileModels, GiveNoPictureAndAReasonWithinBoundedMemory) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        fx::TempDir tmp;
        fx::write_file(tmp.path() / c.file, c.bytes);
        // In a child under a 1 GiB address-space limit, well below what the
        // declared sizes would take: allocating for them fails, a crash
        // shows as the child's death.
        const std::string outcome = fx::in_child_with_limit(kAddressSpaceLimit, 1ull << 30, [&] {
            // Runs in the child, so only the returned string crosses back to the test.
            auto image = render_model((tmp.path() / c.file).string(), 64);
            return image ? std::string("a picture") : image.error().message;
        });
        // Any outcome other than "a picture" is a refusal, or the death report of a crashed child.
        EXPECT_NE(outcome, "a picture");
        EXPECT_NE(outcome.find(c.reason), std::string::npos) << outcome;
        // A message about running out of memory would mean an allocation was tried and failed
        // under the limit, not that the declared size was refused first.
        EXPECT_EQ(outcome.find("out of memory"), std::string::npos) << outcome;
        // The check without drawing refuses it for the same reason.
        const std::string checked = fx::in_child_with_limit(kAddressSpaceLimit, 1ull << 30, [&] {
            auto ok = check_model((tmp.path() / c.file).string());
            return ok ? std::string("can give a cover") : ok.error().message;
        });
        // The whole message must match, not just the reason piece, so drawing and checking refuse
        // in the same way.
        EXPECT_EQ(checked, outcome);
    }
}

TEST(HostileModels, RefuseAFaceWithoutCornersWithoutCrashing) {
    // Found by fuzzing: a face whose corner count reads as zero made the
    // importer's later steps abort or crash the process.
    std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
        "property float y\nproperty float z\nelement face 3\n"
        "property list uchar int vertex_indices\nend_header\n";
    // Four corners of a unit square as twelve floats, in the same order as the x, y, z properties.
    const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    ply.append(reinterpret_cast<const char*>(corners), sizeof corners);
    // Appends one face in the declared layout: a one-byte corner count (the uchar), then four
    // bytes for each index (the int).
    auto face = [&](std::vector<std::int32_t> ids) {
        ply += static_cast<char>(ids.size());
        ply.append(reinterpret_cast<const char*>(ids.data()), ids.size() * 4);
    };
    // Three faces, as the header declares: one with no corners, one quad and one triangle.
    face({});
    face({0, 1, 2, 3});
    face({0, 2, 3});
    fx::TempDir tmp;
    fx::write_file(tmp.path() / "m.ply", ply);
    // No memory limit here; the child is there so that a crash shows up as a reported death rather
    // than ending the test run.
    const std::string outcome = fx::in_child([&] {
        auto image = render_model((tmp.path() / "m.ply").string(), 64);
        return image ? std::string("a picture") : image.error().message;
    });
    EXPECT_TRUE(outcome.starts_with("model: ")) << outcome;
}

TEST(HostileModels, ReadNoGeometryFromOutsideTheirFolder) {
    // The buffer exists, one folder up: read, it would make a good picture.
    fx::TempDir tmp;
    fs::create_directories(tmp.path() / "model");
    // The buffer sits one folder above the model.
    fx::write_file(tmp.path() / "box.bin", buffer_bytes(kBox));
    { GltfOptions o; o.buffer_uri = "../box.bin"; write_gltf(tmp.path() / "model" / "box.gltf", kBox, o); }
    { GltfOptions o; o.buffer_uri = (tmp.path() / "box.bin").string(); write_gltf(tmp.path() / "model" / "abs.gltf", kBox, o); }
    // One model names the buffer by a relative path leading upward, the other by an absolute path;
    // both lead outside the model's folder.
    for (const char* name : {"box.gltf", "abs.gltf"}) {
        auto image = render_model((tmp.path() / "model" / name).string(), 64);
        EXPECT_FALSE(image.has_value()) << name;
        EXPECT_FALSE(check_model((tmp.path() / "model" / name).string()).has_value()) << name;
    }
    // The same buffer inside the folder draws.
    fx::write_file(tmp.path() / "model" / "box.bin", buffer_bytes(kBox));
    { GltfOptions o; o.buffer_uri = "box.bin"; write_gltf(tmp.path() / "model" / "in.gltf", kBox, o); }
    // The same bytes, placed beside the model, draw; so the refusals above come from where the
    // buffer is, not from what it holds.
    EXPECT_TRUE(render_model((tmp.path() / "model" / "in.gltf").string(), 64).has_value());
    EXPECT_TRUE(check_model((tmp.path() / "model" / "in.gltf").string()).has_value());
}

TEST(DeclaredSizes, AcceptWhatTheFileHolds) {
    const auto stl = file_bytes([](const fs::path& p) { write_stl(p, kBox); }, "m.stl");
    // The second argument is the file's size, checked against what the bytes declare.
    EXPECT_TRUE(check_stl_sizes(stl, stl.size()).has_value());
    // A text STL carries no triangle count, so it is accepted without one.
    const std::string text_stl = "solid box\nfacet normal 0 0 1\nouter loop\n";
    EXPECT_TRUE(check_stl_sizes(bytes_of(text_stl), text_stl.size()).has_value());
    const std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    // Three vertices of three four-byte floats make 36 bytes; one face adds a count byte and three
    // four-byte indices, 13 more: 49 in total.
    const std::uint64_t body = 3 * 12 + 1 + 3 * 4;
    EXPECT_TRUE(check_ply_sizes(bytes_of(ply), ply.size() + body).has_value());
    // A file 20 bytes short holds 29 of the 49 bytes the header needs, so it is refused.
    EXPECT_FALSE(check_ply_sizes(bytes_of(ply), ply.size() + body - 20).has_value());
}

}  // namespace
}  // namespace kvo::render3d
