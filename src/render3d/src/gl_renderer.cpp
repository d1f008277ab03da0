/*
 * Draws one picture of an imported scene offscreen with OpenGL ES 3 and reads it back as RGB.
 * draw_scene makes a multisampled target, compiles a model program and a ground program, paints
 * the ground gradient, then walks layout.instances. It uploads each mesh and material the first
 * time an instance uses it and draws it with that instance's world matrix. read_back resolves the
 * multisampled target into a plain one and flips its rows into the image. GlObjects records each
 * GL object it makes and deletes them all when draw_scene returns, whether with a picture or an
 * error; all calls need a current context.
 */
#include "gl_renderer.hpp"

#include <GLES3/gl3.h>
#include <assimp/scene.h>

#include <numbers>
#include <string>
#include <vector>

#include "material.hpp"

namespace kvo::render3d {

namespace {

// a_uv is a vec3 because the importer stores texture coordinates as 3D vectors, uploaded whole;
// only xy are used.
constexpr const char* kModelVertexShader = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec3 a_uv;
layout(location = 3) in vec4 a_colour;
uniform mat4 u_view_projection;
uniform mat4 u_world;
uniform mat3 u_normal_matrix;
out vec3 v_position;
out vec3 v_normal;
out vec2 v_uv;
out vec4 v_colour;
void main() {
    vec4 world = u_world * vec4(a_position, 1.0);
    v_position = world.xyz;
    v_normal = u_normal_matrix * a_normal;
    v_uv = a_uv.xy;
    v_colour = a_colour;
    gl_Position = u_view_projection * world;
}
)";

// Lambert from a key and a fill light placed relative to the camera, plus a
// little ambient. Faces are lit on the side the camera sees: many files
// wind some triangles the wrong way round.
constexpr const char* kModelFragmentShader = R"(#version 300 es
precision highp float;
in vec3 v_position;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_colour;
uniform vec3 u_eye;
uniform vec3 u_key;
uniform vec3 u_fill;
uniform vec4 u_base;
uniform bool u_textured;
uniform sampler2D u_texture;
out vec4 o_colour;
void main() {
    vec3 n = v_normal;
    if (dot(n, n) < 1e-12) n = cross(dFdx(v_position), dFdy(v_position));
    n = normalize(n);
    if (dot(n, u_eye - v_position) < 0.0) n = -n;
    vec4 base = u_base * v_colour;
    if (u_textured) base *= texture(u_texture, v_uv);
    float light = 0.22 + 0.78 * max(dot(n, u_key), 0.0) + 0.30 * max(dot(n, u_fill), 0.0);
    o_colour = vec4(min(base.rgb * light, vec3(1.0)), 1.0);
}
)";

// One triangle covering the view, shaded from the top colour to the bottom one.
constexpr const char* kGroundVertexShader = R"(#version 300 es
out float v_t;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
    v_t = p.y * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
// The ground triangle's corners are (−1,−1), (3,−1) and (−1,3), so v_t runs from 0 at the view's
// bottom edge to 1 at its top, reaching 2 only outside the view; mix gives the bottom colour at 0.
constexpr const char* kGroundFragmentShader = R"(#version 300 es
precision mediump float;
in float v_t;
uniform vec3 u_top;
uniform vec3 u_bottom;
out vec4 o_colour;
void main() { o_colour = vec4(mix(u_bottom, u_top, clamp(v_t, 0.0, 1.0)), 1.0); }
)";

// Returns 0 on failure, with up to 1023 characters of the driver's log in `log` and the shader
// already deleted.
GLuint compile(GLenum type, const char* source, std::string& log) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        log = text;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Owns the GL objects made for one picture; the context outlives it.
struct GlObjects {
    // One list per kind of object, so the destructor frees each kind in a single call; programs go
    // one by one because glDeleteProgram takes one name.
    std::vector<GLuint> buffers, textures, programs, framebuffers, renderbuffers, arrays;
    ~GlObjects() {
        if (!buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        for (GLuint p : programs) glDeleteProgram(p);
        if (!framebuffers.empty())
            glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        if (!renderbuffers.empty())
            glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()),
                                  renderbuffers.data());
        if (!arrays.empty())
            glDeleteVertexArrays(static_cast<GLsizei>(arrays.size()), arrays.data());
    }
    GLuint buffer() { return make(buffers, glGenBuffers); }
    GLuint texture() { return make(textures, glGenTextures); }
    GLuint framebuffer() { return make(framebuffers, glGenFramebuffers); }
    GLuint renderbuffer() { return make(renderbuffers, glGenRenderbuffers); }
    GLuint vertex_array() { return make(arrays, glGenVertexArrays); }

    // The fragment shader is compiled only if the vertex shader compiled. Shaders can be deleted
    // right after linking because the attached program keeps them alive. A program that fails to
    // link is already in `programs` and is deleted with the rest.
    Result<GLuint> program(const char* vertex, const char* fragment) {
        std::string log;
        const GLuint vs = compile(GL_VERTEX_SHADER, vertex, log);
        const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, log) : 0;
        if (!vs || !fs) {
            if (vs) glDeleteShader(vs);
            return fail("model: shader does not compile: " + log);
        }
        const GLuint p = glCreateProgram();
        programs.push_back(p);
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = GL_FALSE;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) return fail("model: shader does not link");
        return p;
    }

  private:
    // Every generated name is recorded before it is returned, so nothing made here escapes the
    // destructor.
    static GLuint make(std::vector<GLuint>& into, void (*gen)(GLsizei, GLuint*)) {
        GLuint id = 0;
        gen(1, &id);
        into.push_back(id);
        return id;
    }
};

// An index_count of 0 means nothing to draw. When indexed is false, the vertices are drawn in
// order as triangles. material is the importer's index and is checked against the scene before
// use.
struct GpuMesh {
    GLuint vertex_array = 0;
    GLsizei index_count = 0;
    bool indexed = true;
    unsigned material = 0;
};

// Positions, normals and texture coordinates go up straight from the
// importer's arrays; only the indices are gathered, each checked against
// the mesh so a crafted file cannot make the driver read past a buffer.
GpuMesh upload_mesh(GlObjects& gl, const aiMesh& mesh) {
    GpuMesh out;
    out.material = mesh.mMaterialIndex;
    out.indexed = mesh.mFaces != nullptr;
    std::vector<std::uint32_t> indices;
    // One triangle per face is only a first guess; faces with more corners add more.
    if (out.indexed) indices.reserve(std::size_t{mesh.mNumFaces} * 3);
    for (unsigned f = 0; out.indexed && f < mesh.mNumFaces; ++f) {
        // Polygons as fans from their first corner; points and lines draw
        // nothing.
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices < 3 || face.mIndices == nullptr) continue;
        const unsigned a = face.mIndices[0];
        if (a >= mesh.mNumVertices) continue;
        // A quad (0,1,2,3) becomes the triangles (0,1,2) and (0,2,3).
        for (unsigned k = 2; k < face.mNumIndices; ++k) {
            const unsigned b = face.mIndices[k - 1], c = face.mIndices[k];
            // An out-of-range corner drops only the triangle that uses it.
            if (b >= mesh.mNumVertices || c >= mesh.mNumVertices) continue;
            indices.insert(indices.end(), {a, b, c});
        }
    }
    // Returning here leaves index_count at 0 and no vertex array, which draw_scene skips.
    if (out.indexed && indices.empty()) return out;
    if (!out.indexed && mesh.mNumVertices < 3) return out;

    out.vertex_array = gl.vertex_array();
    glBindVertexArray(out.vertex_array);
    // One aiVector3D per vertex, the size used for positions, normals and texture coordinates
    // alike.
    const GLsizeiptr vec3_bytes = static_cast<GLsizeiptr>(mesh.mNumVertices) * sizeof(aiVector3D);
    // Each attribute gets its own tightly packed buffer, read from offset 0 of the buffer bound
    // just before.
    auto attribute = [&](GLuint location, const void* data, GLsizeiptr bytes, GLint components) {
        glBindBuffer(GL_ARRAY_BUFFER, gl.buffer());
        glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
        glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(location);
    };
    attribute(0, mesh.mVertices, vec3_bytes, 3);
    if (mesh.mNormals != nullptr) {
        attribute(1, mesh.mNormals, vec3_bytes, 3);
    } else {
        // A constant zero normal makes the fragment shader fall back to the face normal from
        // screen derivatives.
        glVertexAttrib3f(1, 0.0f, 0.0f, 0.0f);
    }
    if (mesh.mTextureCoords[0] != nullptr) {
        attribute(2, mesh.mTextureCoords[0], vec3_bytes, 3);
    } else {
        glVertexAttrib3f(2, 0.0f, 0.0f, 0.0f);
    }
    if (mesh.mColors[0] != nullptr) {
        attribute(3, mesh.mColors[0],
                  static_cast<GLsizeiptr>(mesh.mNumVertices) * sizeof(aiColor4D), 4);
    } else {
        // White vertex colour leaves u_base and the texture alone to decide the colour.
        glVertexAttrib4f(3, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (out.indexed) {
        // The element buffer binding is stored in the vertex array, so it is bound while that
        // array is still bound.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.buffer());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                     indices.data(), GL_STATIC_DRAW);
        out.index_count = static_cast<GLsizei>(indices.size());
    } else {
        // Rounded down to whole triangles: 10 vertices draw 9.
        out.index_count = static_cast<GLsizei>(mesh.mNumVertices / 3 * 3);
    }
    // Unbinding keeps later buffer binds from changing this mesh's vertex array.
    glBindVertexArray(0);
    return out;
}

GLuint upload_texture(GlObjects& gl, const codec::Image& image) {
    const GLuint id = gl.texture();
    glBindTexture(GL_TEXTURE_2D, id);
    // RGB rows of odd width are not 4-byte multiples; a 5-pixel RGB row is 15 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Any channel count other than 4 is uploaded as RGB.
    const GLenum format = image.channels == 4 ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format),
                 static_cast<GLsizei>(image.size.width), static_cast<GLsizei>(image.size.height),
                 0, format, GL_UNSIGNED_BYTE, image.pixels.get());
    // Mipmaps are needed for the LINEAR_MIPMAP_LINEAR filter below; REPEAT wraps coordinates
    // outside 0–1.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return id;
}

struct GpuMaterial {
    std::array<float, 4> factor;
    GLuint texture = 0;
};

// A multisampled target for the drawing and a plain one it resolves into.
Result<GLuint> make_targets(GlObjects& gl, int size) {
    GLint max_samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    // Uses 4 samples, or the driver's maximum if that is lower.
    const GLsizei samples = std::min(4, static_cast<int>(max_samples));

    const GLuint draw = gl.framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, draw);
    const GLuint colour = gl.renderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    const GLuint depth = gl.renderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    // An incomplete target would silently draw nothing, so it fails here instead.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail("model: no offscreen framebuffer");
    return draw;
}

Result<codec::Image> read_back(GlObjects& gl, GLuint draw, int size) {
    const GLuint resolved = gl.framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, resolved);
    const GLuint colour = gl.renderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // A multisampled framebuffer cannot be read directly; the blit resolves it into the plain
    // target, which is then read.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, draw);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
    glBlitFramebuffer(0, 0, size, size, 0, 0, size, size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);

    const auto side = static_cast<std::uint32_t>(size);
    // The size is computed in size_t, so side × side × 4 is not done in int.
    std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (glGetError() != GL_NO_ERROR) return fail("model: the picture cannot be read back");

    // GL's rows run bottom to top.
    codec::Image image = codec::Image::allocate({side, side}, 3);
    for (std::uint32_t y = 0; y < side; ++y) {
        // Output row y takes GL row side − 1 − y; for 768, row 0 comes from row 767.
        const std::uint8_t* src = rgba.data() + std::size_t{side - 1 - y} * side * 4;
        std::uint8_t* dst = image.row(y);
        for (std::uint32_t x = 0; x < side; ++x) {
            // Alpha is dropped.
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    return image;
}

// The inverse transpose of the upper 3×3, row-major, for normals.
std::array<float, 9> normal_matrix(const Mat4& w) {
    const auto& m = w.m;
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                i = m[10];
    // Cofactors of the first row, which also give the determinant.
    const float co0 = e * i - f * h, co1 = f * g - d * i, co2 = d * h - e * g;
    const float det = a * co0 + b * co1 + c * co2;
    // A near-singular matrix, such as a zero scale on one axis, gives an all-zero normal matrix,
    // so the shader falls back to derivative normals.
    const float s = std::abs(det) > 1e-30f ? 1.0f / det : 0.0f;
    // Cofactor matrix / det = inverse transpose.
    return {co0 * s,
            co1 * s,
            co2 * s,
            (c * h - b * i) * s,
            (a * i - c * g) * s,
            (b * g - a * h) * s,
            (b * f - c * e) * s,
            (c * d - a * f) * s,
            (a * e - b * d) * s};
}

std::array<float, 3> ground(const std::array<std::uint8_t, 3>& c) {
    // Bytes become 0–1 floats: 255 gives 1.0.
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

}  // namespace

Result<codec::Image> draw_scene(const aiScene& scene, const SceneLayout& layout,
                                const Camera& camera, const std::filesystem::path& folder,
                                int size) {
    GlObjects gl;
    // Each KVO_TRY returns the error at once; gl's destructor frees whatever was already made.
    const GLuint draw_target = KVO_TRY(make_targets(gl, size));
    const GLuint model_program = KVO_TRY(gl.program(kModelVertexShader, kModelFragmentShader));
    const GLuint ground_program = KVO_TRY(gl.program(kGroundVertexShader, kGroundFragmentShader));

    glViewport(0, 0, size, size);
    // The ground covers the whole view, so no colour clear is needed. It is drawn without depth
    // testing, and the depth buffer is cleared before the model so the ground never hides it.
    glDisable(GL_DEPTH_TEST);
    glUseProgram(ground_program);
    const auto top = ground(kGroundTop), bottom = ground(kGroundBottom);
    glUniform3fv(glGetUniformLocation(ground_program, "u_top"), 1, top.data());
    glUniform3fv(glGetUniformLocation(ground_program, "u_bottom"), 1, bottom.data());
    // The ground shader builds its corners from gl_VertexID alone, so an empty vertex array
    // serves.
    glBindVertexArray(gl.vertex_array());
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glUseProgram(model_program);
    const Mat4 view_projection =
        perspective(camera.fov_y_degrees * std::numbers::pi_v<float> / 180.0f,
                    camera.near_plane, camera.far_plane) *
        look_at(camera.eye, camera.target, camera.up);
    // The transpose flag is set because the matrices are kept row-major, as normal_matrix reads
    // them.
    glUniformMatrix4fv(glGetUniformLocation(model_program, "u_view_projection"), 1, GL_TRUE,
                       view_projection.m.data());
    // The key light from above and to the left of the camera, the fill
    // from low on the right.
    const Vec3 forward = normalized(camera.target - camera.eye);
    // right and up are rebuilt so the basis is orthogonal even though camera.up is not
    // perpendicular to the view direction.
    const Vec3 right = normalized(cross(forward, camera.up));
    const Vec3 up = cross(right, forward);
    // The light vectors point towards the lights, as the shader dots them with the normal;
    // −forward turns them back towards the camera's side.
    const Vec3 key = normalized(forward * -0.55f + up * 0.65f + right * -0.5f);
    const Vec3 fill = normalized(forward * -0.7f + up * -0.15f + right * 0.7f);
    glUniform3f(glGetUniformLocation(model_program, "u_eye"), camera.eye.x, camera.eye.y,
                camera.eye.z);
    glUniform3f(glGetUniformLocation(model_program, "u_key"), key.x, key.y, key.z);
    glUniform3f(glGetUniformLocation(model_program, "u_fill"), fill.x, fill.y, fill.z);
    glUniform1i(glGetUniformLocation(model_program, "u_texture"), 0);
    const GLint world_at = glGetUniformLocation(model_program, "u_world");
    const GLint normal_at = glGetUniformLocation(model_program, "u_normal_matrix");
    const GLint base_at = glGetUniformLocation(model_program, "u_base");
    const GLint textured_at = glGetUniformLocation(model_program, "u_textured");

    // Indexed caches filled on first use, so a mesh or material shared by many instances is
    // uploaded only once.
    std::vector<std::optional<GpuMaterial>> materials(scene.mNumMaterials);
    std::vector<std::optional<GpuMesh>> meshes(scene.mNumMeshes);
    glActiveTexture(GL_TEXTURE0);
    for (const MeshInstance& instance : layout.instances) {
        auto& mesh = meshes[instance.mesh];
        if (!mesh) mesh = upload_mesh(gl, *scene.mMeshes[instance.mesh]);
        if (mesh->index_count == 0) continue;

        // Neutral grey when the material index is out of range or empty.
        GpuMaterial material{{0.8f, 0.8f, 0.8f, 1.0f}, 0};
        if (mesh->material < scene.mNumMaterials && scene.mMaterials[mesh->material] != nullptr) {
            auto& slot = materials[mesh->material];
            if (!slot) {
                BaseColour colour = base_colour(scene, *scene.mMaterials[mesh->material], folder);
                // A material without a texture gets texture 0, which turns u_textured off.
                slot = GpuMaterial{colour.factor,
                                   colour.texture ? upload_texture(gl, *colour.texture) : 0};
            }
            material = *slot;
        }
        glUniform4fv(base_at, 1, material.factor.data());
        glUniform1i(textured_at, material.texture != 0);
        glBindTexture(GL_TEXTURE_2D, material.texture);
        glUniformMatrix4fv(world_at, 1, GL_TRUE, instance.world.m.data());
        const auto normals = normal_matrix(instance.world);
        glUniformMatrix3fv(normal_at, 1, GL_TRUE, normals.data());
        glBindVertexArray(mesh->vertex_array);
        if (mesh->indexed) {
            glDrawElements(GL_TRIANGLES, mesh->index_count, GL_UNSIGNED_INT, nullptr);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, mesh->index_count);
        }
    }
    glBindVertexArray(0);
    // Only running out of memory stops the picture here.
    if (glGetError() == GL_OUT_OF_MEMORY) return fail("model: out of memory while drawing");
    return read_back(gl, draw_target, size);
}

}  // namespace kvo::render3d
