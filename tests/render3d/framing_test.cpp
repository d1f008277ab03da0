// The camera chosen for a model's bounds: the whole model in view, seen
// from the same three-quarter angle whatever its size and place.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kvo/render3d/framing.hpp"

namespace kvo::render3d {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
float degrees(float radians) { return radians * 180.0f / std::numbers::pi_v<float>; }

struct Case {
    std::string name;
    Bounds bounds;
};

TEST(Framing, KeepsEveryCornerInViewFromTheThreeQuarterAngle) {
    const std::vector<Case> cases = {
        {"unit cube", {{0, 0, 0}, {1, 1, 1}}},
        {"cube about the origin", {{-1, -1, -1}, {1, 1, 1}}},
        {"long thin rod along x", {{0, 0, 0}, {100, 0.01f, 0.01f}}},
        {"tall thin rod along y", {{-0.001f, 0, -0.001f}, {0.001f, 50, 0.001f}}},
        {"flat plate", {{-5, 0, -5}, {5, 0, 5}}},
        {"off the origin", {{10000, -2000, 500}, {10002, -1999, 503}}},
        {"tiny", {{0, 0, 0}, {1e-4f, 1e-4f, 1e-4f}}},
        {"huge", {{-1e5f, -1e5f, -1e5f}, {1e5f, 1e5f, 1e5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bounds& b = c.bounds;
        const Camera cam = frame_bounds(b);
        const Vec3 centre{(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2,
                          (b.min.z + b.max.z) / 2};
        EXPECT_NEAR(cam.target.x, centre.x, 1e-3f * (1 + std::abs(centre.x)));
        EXPECT_NEAR(cam.target.y, centre.y, 1e-3f * (1 + std::abs(centre.y)));
        EXPECT_NEAR(cam.target.z, centre.z, 1e-3f * (1 + std::abs(centre.z)));
        EXPECT_EQ(cam.up, (Vec3{0, 1, 0}));
        EXPECT_GT(cam.fov_y_degrees, 10.0f);
        EXPECT_LT(cam.fov_y_degrees, 90.0f);

        // The angle: 25° above the target, 45° round from +Z towards +X.
        const Vec3 back = sub(cam.eye, cam.target);
        const float distance = length(back);
        EXPECT_NEAR(degrees(std::asin(back.y / distance)), 25.0f, 0.01f);
        EXPECT_NEAR(degrees(std::atan2(back.x, back.z)), 45.0f, 0.01f);

        // Every corner inside the cone of view (the view is square) and
        // between the near and far planes.
        const Vec3 forward{-back.x / distance, -back.y / distance, -back.z / distance};
        const float half_fov = cam.fov_y_degrees / 2;
        for (int i = 0; i < 8; ++i) {
            const Vec3 corner{(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y,
                              (i & 4) ? b.max.z : b.min.z};
            const Vec3 to = sub(corner, cam.eye);
            const float depth = dot(to, forward);
            EXPECT_GT(depth, cam.near_plane) << "corner " << i;
            EXPECT_LT(depth, cam.far_plane) << "corner " << i;
            const float angle = degrees(std::acos(std::min(1.0f, depth / length(to))));
            EXPECT_LT(angle, half_fov) << "corner " << i;
        }
        // The model fills the view: its enclosing sphere takes most of the
        // field, not a speck in the middle.
        const float radius = length(sub(b.max, b.min)) / 2;
        if (radius > 0) {
            const float seen = degrees(std::asin(radius / distance));
            EXPECT_GT(seen, half_fov * 0.85f);
        }
        EXPECT_GT(cam.near_plane, 0.0f);
        EXPECT_GT(cam.far_plane / cam.near_plane, 1.0f);
        // Depth precision: the near plane not absurdly close to the eye.
        EXPECT_LT(cam.far_plane / cam.near_plane, 1000.0f);
    }
}

TEST(Framing, FramesAModelOfZeroSizeAsAUnitSphereAtItsPlace) {
    for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{3, -7, 12}}) {
        const Camera cam = frame_bounds({p, p});
        EXPECT_EQ(cam.target, p);
        const Vec3 back = sub(cam.eye, cam.target);
        const float distance = length(back);
        EXPECT_TRUE(std::isfinite(distance));
        // A unit sphere just fits the view.
        EXPECT_NEAR(std::sin(cam.fov_y_degrees / 2 * std::numbers::pi_v<float> / 180) * distance,
                    1.0f, 0.1f);
        EXPECT_GT(cam.near_plane, 0.0f);
        EXPECT_LT(cam.near_plane, distance);
        EXPECT_GT(cam.far_plane, distance);
    }
}

}  // namespace
}  // namespace kvo::render3d
