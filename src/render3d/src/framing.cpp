#include "kvo/render3d/framing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvo::render3d {

namespace {

constexpr float radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

// Room left around the sphere, as a share of the distance that just fits it.
constexpr float kMargin = 1.08f;

}  // namespace

Camera frame_bounds(const Bounds& b) {
    const Vec3 centre{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f,
                      (b.min.z + b.max.z) * 0.5f};
    const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
    float radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(radius > 0.0f) || !std::isfinite(radius)) radius = 1.0f;

    // The sphere touches the view's edges when sin(fov / 2) = radius / distance.
    const float distance = kMargin * radius / std::sin(radians(kFovDegrees) * 0.5f);
    const float el = radians(kElevationDegrees), az = radians(kAzimuthDegrees);
    const Vec3 dir{std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az)};

    Camera camera;
    camera.target = centre;
    camera.eye = {centre.x + dir.x * distance, centre.y + dir.y * distance,
                  centre.z + dir.z * distance};
    camera.up = {0.0f, 1.0f, 0.0f};
    // Planes just outside the sphere; the near one is kept off zero so the
    // depth buffer keeps its precision.
    camera.near_plane = std::max(distance - radius * 1.01f, distance * 0.01f);
    camera.far_plane = distance + radius * 1.01f;
    camera.fov_y_degrees = kFovDegrees;
    return camera;
}

}  // namespace kvo::render3d
