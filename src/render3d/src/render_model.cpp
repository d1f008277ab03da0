/*
 * Runs a model file through reading, layout, framing and drawing, and turns running out of memory
 * anywhere along the way into an ordinary failure.
 */
#include "kvo/render3d/render_model.hpp"

#include <new>

#include "egl_context.hpp"
#include "gl_renderer.hpp"
#include "model_file.hpp"
#include "scene_walk.hpp"

namespace kvo::render3d {

Result<codec::Image> render_model(const std::string& path, int size) {
    if (size < 1 || size > 4096) return fail("model: the picture size is out of range");
    try {
        const ModelFile model = KVO_TRY(read_model_file(path));
        const SceneLayout layout = KVO_TRY(lay_out_scene(*model.scene));
        const Camera camera = frame_bounds(layout.bounds);
        // The context is made only after the model and layout succeed, and it stays alive until
        // draw_scene returns.
        const EglContext context = KVO_TRY(EglContext::create());
        return draw_scene(*model.scene, layout, camera, model.folder, size);
    } catch (const std::bad_alloc&) {
        return fail("model: out of memory");
    }
}

// Does the same reading and layout, without a context and without drawing.
Result<void> check_model(const std::string& path) {
    try {
        const ModelFile model = KVO_TRY(read_model_file(path));
        KVO_TRY_VOID(lay_out_scene(*model.scene));
        return {};
    } catch (const std::bad_alloc&) {
        return fail("model: out of memory");
    }
}

}  // namespace kvo::render3d
