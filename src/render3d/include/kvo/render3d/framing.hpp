#pragma once
// Where the camera stands for a model's cover: a pure function of the
// model's bounds, so it can be checked without rendering anything.

namespace kvo::render3d {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// An axis-aligned box; min ≤ max on every axis for a box that holds points.
struct Bounds {
    Vec3 min, max;
};

struct Camera {
    Vec3 eye, target, up;
    float near_plane = 0, far_plane = 0;
    float fov_y_degrees = 0;  // the view is square, so this is also the horizontal angle
};

// The three-quarter view of covers: 25° above the horizon, 45° round from
// the front (+Z towards +X), Y up.
inline constexpr float kElevationDegrees = 25.0f;
inline constexpr float kAzimuthDegrees = 45.0f;
inline constexpr float kFovDegrees = 30.0f;

// A camera looking at the centre of the bounds' enclosing sphere from far
// enough that the whole sphere fits the field of view with a small margin,
// the near and far planes hugging the sphere. A box of zero size (a single
// point) is framed as if it were a unit sphere there.
[[nodiscard]] Camera frame_bounds(const Bounds& bounds);

}  // namespace kvo::render3d
