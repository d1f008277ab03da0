/*
 * Decides whether to treat the GL driver as software. An environment override comes first.
 * Otherwise it reads the GL_RENDERER string of a throwaway 1x1 OpenGL ES 2 pbuffer context on the
 * default EGL display and matches it against known software rasteriser names.
 * start_rendering_probe runs that decision on another thread and hands back a future.
 */
#include "rendering.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace kvo::shell {

bool is_software_renderer(std::string_view gl_renderer) noexcept {
    std::string lower(gl_renderer);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Case-insensitive substring match: "LLVMPIPE (256 bits)" lowercases to text containing
    // "llvmpipe" and counts as software.
    static constexpr std::array<std::string_view, 5> kSoftware{
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"};
    return std::ranges::any_of(kSoftware,
                               [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

std::optional<std::string> gl_renderer_name() {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) == EGL_FALSE) return std::nullopt;
    std::optional<std::string> name;
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Each step depends on the one before. A failure anywhere leaves `name` empty but still
    // reaches the cleanup below.
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE &&
        eglChooseConfig(display, config_attrs, &config, 1, &count) == EGL_TRUE && count == 1) {
        const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
        const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLSurface surface = context == EGL_NO_CONTEXT
                                 ? EGL_NO_SURFACE
                                 : eglCreatePbufferSurface(display, config, surface_attrs);
        if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE) {
            if (const auto* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
            // Unbinds the context before it and the surface are destroyed.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
    // Runs on every path after a successful eglInitialize, so the probe leaves no EGL thread state
    // or initialised display behind.
    eglReleaseThread();
    eglTerminate(display);
    return name;
}

bool software_rendering() {
    // Values other than "1" and "0" are ignored, and the driver is probed.
    if (const char* forced = std::getenv("KVO_SOFTWARE_RENDERING")) {
        const std::string_view v(forced);
        if (v == "1") return true;
        if (v == "0") return false;
    }
    // No context on the default display says nothing about the engine's own
    // (on a Wayland-only session, say): then the engine keeps its choice.
    const auto name = gl_renderer_name();
    return name && is_software_renderer(*name);
}

std::future<bool> start_rendering_probe() {
    auto probe = []() noexcept {
        try {
            return software_rendering();
        } catch (...) {
            return false;
        }
    };
    try {
        // A future from std::async with launch::async blocks in its destructor until the probe
        // ends, so discarding it waits for the decision.
        return std::async(std::launch::async, probe);
    } catch (const std::system_error&) {
        // No thread to spare: decide here.
        std::promise<bool> decided;
        // Returns a future that is already ready, so get() never blocks.
        decided.set_value(probe());
        return decided.get_future();
    }
}

}  // namespace kvo::shell
