/*
 * Row-major 4×4 matrices and 3-vector helpers for building the view and projection transforms. A
 * product a*b applies b to a point first, so chained transforms read right to left.
 */
#pragma once
// Row-major 4×4 matrices, as the importer stores its transforms; uploaded
// with the transpose flag set.

#include <array>
#include <cmath>

#include "kvo/render3d/framing.hpp"

namespace kvo::render3d {

struct Mat4 {
    std::array<float, 16> m{};  // m[row * 4 + column]

    static Mat4 identity() {
        Mat4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
        return r;
    }
    // Each entry is row i of a times column j of b; with world = parent * local, a point is moved
    // by its own node's transform before its parent's.
    friend Mat4 operator*(const Mat4& a, const Mat4& b) {
        Mat4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
                r.m[i * 4 + j] = s;
            }
        return r;
    }
};

inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalized(Vec3 a) {
    const float len = std::sqrt(dot(a, a));
    // A zero-length vector comes back unchanged instead of being divided by zero.
    return len > 0 ? a * (1.0f / len) : a;
}

// Square-aspect projection with no aspect term: a 90° field gives f = 1, and m[14] = -1 copies the
// negated view depth into w for the perspective divide.
inline Mat4 perspective(float fov_y_radians, float near_plane, float far_plane) {
    const float f = 1.0f / std::tan(fov_y_radians * 0.5f);
    Mat4 r;
    r.m[0] = f;
    r.m[5] = f;
    r.m[10] = (far_plane + near_plane) / (near_plane - far_plane);
    r.m[11] = 2.0f * far_plane * near_plane / (near_plane - far_plane);
    r.m[14] = -1.0f;
    return r;
}

// The rows are the side, up and backward axes, each with its eye offset; for eye (0,0,5) looking
// at the origin with up (0,1,0), s = (1,0,0), u = (0,1,0) and the origin lands at view depth -5.
inline Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 f = normalized(target - eye);
    const Vec3 s = normalized(cross(f, up));
    const Vec3 u = cross(s, f);
    Mat4 r = Mat4::identity();
    r.m[0] = s.x, r.m[1] = s.y, r.m[2] = s.z, r.m[3] = -dot(s, eye);
    r.m[4] = u.x, r.m[5] = u.y, r.m[6] = u.z, r.m[7] = -dot(u, eye);
    r.m[8] = -f.x, r.m[9] = -f.y, r.m[10] = -f.z, r.m[11] = dot(f, eye);
    return r;
}

}  // namespace kvo::render3d
