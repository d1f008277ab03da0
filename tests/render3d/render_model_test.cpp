// Pictures drawn from model files the tests write: boxes of a known colour
// or texture in each format, looked at pixel by pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kvo/render3d/framing.hpp"
#include "kvo/render3d/render_model.hpp"
#include "mat4.hpp"
#include "model_fixtures.hpp"
#include "support.hpp"

namespace kvo::render3d {
namespace {

namespace fx = kvo::commands::testing;
using namespace kvo::render3d::testing;

// Mean channel values on the 0..255 scale, kept as doubles so that averages keep their fractions.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Averages the first three channels over a side×side square whose top-left pixel is (x0, y0);
// there is no bounds check, so the square must lie inside the picture and the image must have at
// least three channels. With side 4 the sum is divided by 16.
Rgb mean(const codec::Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t side) {
    Rgb sum;
    for (std::uint32_t y = y0; y < y0 + side; ++y)
        for (std::uint32_t x = x0; x < x0 + side; ++x) {
            const std::uint8_t* p = image.row(y) + x * image.channels;
            sum.r += p[0], sum.g += p[1], sum.b += p[2];
        }
    // Computed in double, so a large side cannot overflow the 32-bit product.
    const double n = double(side) * side;
    return {sum.r / n, sum.g / n, sum.b / n};
}

// The middle of the picture, where the box's nearest corner is drawn.
Rgb centre(const codec::Image& image) {
    // For a 192-pixel picture side is 19 and the square starts at (192 - 19) / 2 = 86, covering
    // pixels 86..104 in each direction.
    const std::uint32_t side = image.size.width / 10;
    return mean(image, (image.size.width - side) / 2, (image.size.height - side) / 2, side);
}

// The largest standard deviation of the three channels: a blue model on
// the dark ground varies little in luminance but much in blue.
double colour_spread(const codec::Image& image) {
    // The population variance per channel comes from E[x²] − E[x]², taken in one pass. For
    // example, half the pixels at 0 and half at 200 give mean 100 and E[x²] 20000, so the variance
    // is 10000 and the deviation 100.
    double sum[3] = {}, sum2[3] = {};
    const double n = double(image.size.width) * image.size.height;
    for (std::uint32_t y = 0; y < image.size.height; ++y)
        for (std::uint32_t x = 0; x < image.size.width; ++x) {
            const std::uint8_t* p = image.row(y) + x * image.channels;
            for (int c = 0; c < 3; ++c) sum[c] += p[c], sum2[c] += double(p[c]) * p[c];
        }
    double spread = 0;
    for (int c = 0; c < 3; ++c)
        spread = std::max(spread, std::sqrt(sum2[c] / n - (sum[c] / n) * (sum[c] / n)));
    return spread;
}

// int() truncates toward zero, so 127.9 prints as 127; this is only for failure messages.
std::string describe(Rgb c) {
    return "(" + std::to_string(int(c.r)) + ", " + std::to_string(int(c.g)) + ", " +
           std::to_string(int(c.b)) + ")";
}

enum class Hue { Grey, Red, Green, Blue, Yellow, Cyan };

// The brightness gate comes first, so a dark patch matches no hue, not even Grey. The ratios are
// strict: (200, 90, 90) is Red but (200, 100, 90) is not, since 200 is not greater than 2 × 100.
// kYellow (255, 220, 0) passes Yellow because 255 − 220 = 35 is below 0.35 × 255 ≈ 89.
bool looks(Rgb c, Hue hue) {
    const double hi = std::max({c.r, c.g, c.b});
    if (hi < 50) return false;  // the dark ground, or nothing lit
    switch (hue) {
        case Hue::Grey:
            return std::abs(c.r - c.g) < 15 && std::abs(c.g - c.b) < 15;
        case Hue::Red:
            return c.r > 2 * c.g && c.r > 2 * c.b;
        case Hue::Green:
            return c.g > 2 * c.r && c.g > 2 * c.b;
        case Hue::Blue:
            return c.b > 2 * c.r && c.b > 2 * c.g;
        case Hue::Yellow:
            return c.r > 3 * c.b && c.g > 3 * c.b && std::abs(c.r - c.g) < 0.35 * c.r;
        case Hue::Cyan:
            return c.g > 3 * c.r && c.b > 3 * c.r && std::abs(c.g - c.b) < 0.35 * c.g;
    }
    // Reached only for a Hue value outside the listed enumerators.
    return false;
}

// A 16×16 picture in which the generator ignores its coordinates, so every pixel has the same
// colour.
std::vector<std::uint8_t> solid_png(fx::Rgba colour) {
    return fx::make_png(16, 16, 2 /* PNG_COLOR_TYPE_RGB */, 8,
                        [colour](std::uint32_t, std::uint32_t) { return colour; });
}

// Magenta (255, 0, 255) satisfies none of the checks in looks, so if it showed in a case that
// expects Grey, that case would fail.
constexpr fx::Rgba kYellow{255, 220, 0, 255}, kCyan{0, 220, 255, 255},
    kMagenta{255, 0, 255, 255};

// ASCII PLY with every vertex given the same colour. The face count is indices / 3, and each face
// line starts with its vertex count 3, as the "property list uchar int" header declares.
void write_ply_with_colours(const fs::path& path, const Mesh& mesh, std::array<int, 3> rgb) {
    std::ofstream out(path);
    out << "ply\nformat ascii 1.0\nelement vertex " << mesh.positions.size()
        << "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "element face "
        << mesh.indices.size() / 3 << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& p : mesh.positions)
        out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << rgb[0] << ' ' << rgb[1] << ' '
            << rgb[2] << '\n';
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3)
        out << "3 " << mesh.indices[i] << ' ' << mesh.indices[i + 1] << ' ' << mesh.indices[i + 2]
            << '\n';
}

struct Case {
    std::string name;
    // Writes the model into the folder given (whose parent is also the
    // test's) and returns the model file's path.
    std::function<fs::path(const fs::path&)> write;
    // The hue expected in the centre square of the picture.
    Hue hue;
};

// A unit cube from the default Box, built once at static initialisation and shared by every case.
const Mesh kBox = box_mesh({});

TEST(RenderModel, DrawsTheModelInItsColourOnTheDarkGround) {
    const std::vector<Case> cases = {
        {"OBJ with its MTL's diffuse colour",
         [](const fs::path& dir) {
             write_obj(dir / "box.obj", kBox, "box.mtl");
             // Kd 0.9 0.1 0.1 is the only colour source, so a red centre shows that the MTL named
             // by the OBJ was read.
             fx::write_file(dir / "box.mtl", std::string("newmtl surface\nKd 0.9 0.1 0.1\n"));
             return dir / "box.obj";
         },
         Hue::Red},
        {"binary STL, which has no colour",
         [](const fs::path& dir) {
             // Binary STL carries no colour, so the renderer's own grey must appear.
             write_stl(dir / "box.stl", kBox);
             return dir / "box.stl";
         },
         Hue::Grey},
        {"text STL",
         [](const fs::path& dir) {
             // Every facet normal is written as 0 0 0, so shading cannot rely on the file's
             // normals; the triangles come from kBox's indices.
             std::ofstream out(dir / "box.stl");
             out << "solid box\n";
             for (std::size_t i = 0; i < kBox.indices.size(); i += 3) {
                 out << "facet normal 0 0 0\nouter loop\n";
                 for (std::size_t k = 0; k < 3; ++k) {
                     const auto& p = kBox.positions[kBox.indices[i + k]];
                     out << "vertex " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
                 }
                 out << "endloop\nendfacet\n";
             }
             out << "endsolid box\n";
             return dir / "box.stl";
         },
         Hue::Grey},
        {"PLY with vertex colours",
         [](const fs::path& dir) {
             // Blue 230 is more than twice 20 and 30, so the Blue check passes if lighting scales
             // the three channels alike.
             write_ply_with_colours(dir / "box.ply", kBox, {20, 30, 230});
             return dir / "box.ply";
         },
         Hue::Blue},
        {"glTF with its base colour, geometry in a data URI",
         [](const fs::path& dir) {
             { GltfOptions o; o.base_colour = {0.1f, 0.8f, 0.1f, 1}; write_gltf(dir / "box.gltf", kBox, o); }
             return dir / "box.gltf";
         },
         Hue::Green},
        {"glTF with its geometry in a file beside it",
         [](const fs::path& dir) {
             // The buffer is written under the relative name that buffer_uri gives, beside the
             // .gltf, before the model is rendered.
             fx::write_file(dir / "box.bin", buffer_bytes(kBox));
             { GltfOptions o; o.base_colour = {0.1f, 0.1f, 0.9f, 1}; o.buffer_uri = "box.bin"; write_gltf(dir / "box.gltf", kBox, o); }
             return dir / "box.gltf";
         },
         Hue::Blue},
        {"glTF with a texture inside it",
         [](const fs::path& dir) {
             { GltfOptions o; o.image = solid_png(kYellow); write_gltf(dir / "box.gltf", kBox, o); }
             return dir / "box.gltf";
         },
         Hue::Yellow},
        {"glTF with a texture file beside it",
         [](const fs::path& dir) {
             // The texture is referred to by a relative image_uri and written beside the .gltf.
             fx::write_file(dir / "paint.png", solid_png(kCyan));
             { GltfOptions o; o.image_uri = "paint.png"; write_gltf(dir / "box.gltf", kBox, o); }
             return dir / "box.gltf";
         },
         Hue::Cyan},
        {"OBJ whose MTL names a texture beside it",
         [](const fs::path& dir) {
             // The MTL also gives a grey Kd, and the expected hue is Yellow, so the texture, not
             // Kd, must decide the colour.
             fx::write_file(dir / "paint.png", solid_png(kYellow));
             write_obj(dir / "box.obj", kBox, "box.mtl");
             fx::write_file(dir / "box.mtl",
                            std::string("newmtl surface\nKd 0.5 0.5 0.5\nmap_Kd paint.png\n"));
             return dir / "box.obj";
         },
         Hue::Yellow},
        {"OBJ whose MTL names a texture in a subfolder, with a backslash",
         [](const fs::path& dir) {
             // The MTL names the texture as "maps\paint.png". A cyan centre shows that the
             // backslash was taken as a folder separator.
             fs::create_directories(dir / "maps");
             fx::write_file(dir / "maps" / "paint.png", solid_png(kCyan));
             write_obj(dir / "box.obj", kBox, "box.mtl");
             fx::write_file(dir / "box.mtl",
                            std::string("newmtl surface\nKd 1 1 1\nmap_Kd maps\\paint.png\n"));
             return dir / "box.obj";
         },
         Hue::Cyan},
        // Nothing outside the model's folder is read: the magenta texture
        // and the red material beside the folder never show.
        {"OBJ whose texture is outside its folder",
         [](const fs::path& dir) {
             // The magenta texture sits in the folder's parent, which the test also owns. The
             // expected Grey is the Kd 0.8 colour, so the outside texture must be skipped while
             // the material still applies.
             fx::write_file(dir.parent_path() / "outside.png", solid_png(kMagenta));
             write_obj(dir / "box.obj", kBox, "box.mtl");
             fx::write_file(dir / "box.mtl", std::string("newmtl surface\nKd 0.8 0.8 0.8\n"
                                                         "map_Kd ../outside.png\n"));
             return dir / "box.obj";
         },
         Hue::Grey},
        {"OBJ whose texture is /etc/passwd by way of ..",
         [](const fs::path& dir) {
             // The texture path climbs far above the temporary folder. Rendering must still
             // succeed (see the ASSERT below) with the plain Kd grey, so a refused texture is not
             // an error.
             write_obj(dir / "box.obj", kBox, "box.mtl");
             fx::write_file(dir / "box.mtl", std::string("newmtl surface\nKd 0.8 0.8 0.8\n"
                                                         "map_Kd ../../../../../../etc/passwd\n"));
             return dir / "box.obj";
         },
         Hue::Grey},
        {"OBJ whose material library is outside its folder",
         [](const fs::path& dir) {
             // If this red outside material were read, the centre would fail the Grey check.
             fx::write_file(dir.parent_path() / "outside.mtl",
                            std::string("newmtl surface\nKd 0.9 0.1 0.1\n"));
             write_obj(dir / "box.obj", kBox, "../outside.mtl");
             return dir / "box.obj";
         },
         Hue::Grey},
        {"glTF whose texture is outside its folder",
         [](const fs::path& dir) {
             fx::write_file(dir.parent_path() / "outside.png", solid_png(kMagenta));
             { GltfOptions o; o.image_uri = "../outside.png"; write_gltf(dir / "box.gltf", kBox, o); }
             return dir / "box.gltf";
         },
         Hue::Grey},
    };
    // Each case gets its own temporary folder, so files such as paint.png or box.stl written by
    // one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::TempDir tmp;
        // The model lives one level down, so dir.parent_path() is a folder the test owns and the
        // outside cases can write next to the model's folder.
        const fs::path dir = tmp.path() / "model";
        fs::create_directories(dir);
        const fs::path model = c.write(dir);

        auto image = render_model(model.string(), 192);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        ASSERT_EQ(image->size, (codec::Size{192, 192}));
        ASSERT_EQ(image->channels, 3);
        // A picture with nothing drawn, or one filled entirely by the box, has a spread near 0 and
        // fails here.
        EXPECT_GT(colour_spread(*image), 10.0) << "one flat colour";
        const Rgb middle = centre(*image);
        EXPECT_TRUE(looks(middle, c.hue)) << "centre " << describe(middle);
        // The corners are the ground, as the page shows it.
        const Rgb corner = mean(*image, 0, 0, 4);
        EXPECT_NEAR(corner.r, 0x0a, 4);
        EXPECT_NEAR(corner.g, 0x0c, 4);
        EXPECT_NEAR(corner.b, 0x12, 4);
    }
}

// Where a point of the model lands in a picture of `side` pixels, by the
// framing the renderer uses.
std::array<std::uint32_t, 2> pixel_of(const Bounds& bounds, Vec3 point, std::uint32_t side) {
    // Uses the same framing the renderer uses. vp is projection × view, so a point is first moved
    // into the camera's view and then projected.
    const Camera cam = frame_bounds(bounds);
    const Mat4 vp = perspective(cam.fov_y_degrees * std::numbers::pi_v<float> / 180.0f,
                                cam.near_plane, cam.far_plane) *
                    look_at(cam.eye, cam.target, cam.up);
    // Read as row-major: elements 0..3 form the row that gives clip x, 4..7 clip y and 12..15 clip
    // w; the z row is not needed.
    const auto& m = vp.m;
    const float x = m[0] * point.x + m[1] * point.y + m[2] * point.z + m[3];
    const float y = m[4] * point.x + m[5] * point.y + m[6] * point.z + m[7];
    const float w = m[12] * point.x + m[13] * point.y + m[14] * point.z + m[15];
    // Maps normalised x and y from −1..1 to 0..side, and flips y because picture rows run
    // downward. With side 256, x/w = 0 gives column 128 and y/w = 1 gives row 0.
    return {static_cast<std::uint32_t>((x / w * 0.5f + 0.5f) * side),
            static_cast<std::uint32_t>((0.5f - y / w * 0.5f) * side)};
}

TEST(RenderModel, ShowsTheTextureWhereTheCoordinatesPutIt) {
    // The picture's top half yellow, its bottom half cyan. On the box's top
    // face the texture's v runs along x, so one end of the face shows one
    // half and the other end the other; glTF counts v from the picture's
    // top, OBJ from its bottom, so the same numbers put the colours at
    // opposite ends. A texture read upside down swaps them.
    fx::TempDir tmp;
    // Rows 0..15 are yellow and rows 16..31 cyan, so the top half of the picture is yellow.
    const auto png = fx::make_png(32, 32, 2, 8, [](std::uint32_t, std::uint32_t y) {
        return y < 16 ? kYellow : kCyan;
    });
    { GltfOptions o; o.image = png; write_gltf(tmp.path() / "box.gltf", kBox, o); }
    write_obj(tmp.path() / "box.obj", kBox, "box.mtl");
    fx::write_file(tmp.path() / "paint.png", png);
    // This MTL has no Kd, so only the texture colours the OBJ box.
    fx::write_file(tmp.path() / "box.mtl", std::string("newmtl surface\nmap_Kd paint.png\n"));
    struct Sides {
        const char* file;
        Hue low_x, high_x;
    };
    constexpr std::uint32_t kSide = 256;
    // The same extent as kBox, so pixel_of frames these points exactly as the renderer frames the
    // model.
    const Bounds bounds{{0, 0, 0}, {1, 1, 1}};
    // Both points lie on the top face (y = 1), halfway across in z, near opposite ends in x.
    const auto low = pixel_of(bounds, {0.15f, 1, 0.5f}, kSide);
    const auto high = pixel_of(bounds, {0.85f, 1, 0.5f}, kSide);
    for (const Sides& c : {Sides{"box.gltf", Hue::Yellow, Hue::Cyan},
                           Sides{"box.obj", Hue::Cyan, Hue::Yellow}}) {
        SCOPED_TRACE(c.file);
        auto image = render_model((tmp.path() / c.file).string(), kSide);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        // A 6×6 square centred on the projected point.
        const Rgb at_low = mean(*image, low[0] - 3, low[1] - 3, 6);
        const Rgb at_high = mean(*image, high[0] - 3, high[1] - 3, 6);
        EXPECT_TRUE(looks(at_low, c.low_x)) << describe(at_low);
        EXPECT_TRUE(looks(at_high, c.high_x)) << describe(at_high);
    }
}

TEST(RenderModel, FramesTheModelWhereverItIsAndWhateverItsSize) {
    // The same box far from the origin and a thousand times smaller still
    // fills the middle of the picture and leaves its corners empty.
    for (const Box box : {Box{{5000, -300, 12}, {5001, -299, 13}},
                          Box{{0, 0, 0}, {0.001f, 0.001f, 0.001f}}}) {
        fx::TempDir tmp;
        // The mesh is rebuilt for each box, so the STL carries that box's own coordinates.
        write_stl(tmp.path() / "box.stl", box_mesh(box));
        auto image = render_model((tmp.path() / "box.stl").string(), 128);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        EXPECT_TRUE(looks(centre(*image), Hue::Grey)) << describe(centre(*image));
        // The bottom-right 4×4 square of the 128-pixel picture. A sum below 120 means the channels
        // average under 40, which is ground, not model.
        const Rgb corner = mean(*image, 124, 124, 4);
        EXPECT_LT(corner.r + corner.g + corner.b, 3 * 40);
    }
}

}  // namespace
}  // namespace kvo::render3d
