/*
 * Creates and tears down a windowless OpenGL ES 3 context. create opens a display, binds the ES
 * API, picks an ES3 configuration that supports pbuffers, makes a 3.0 context and makes it
 * current. It creates a 1×1 pbuffer surface only when making the context current with no surface
 * fails. Each failing step returns an error naming the step and the EGL error code. A moved-from
 * object holds EGL_NO_DISPLAY, so its destructor releases nothing and only the new owner frees the
 * handles.
 */
#include "egl_context.hpp"

#include <EGL/eglext.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace kvo::render3d {

namespace {

// Prefers Mesa's surfaceless platform, found among the client extensions queried with
// EGL_NO_DISPLAY; falls back to the default display when that platform is missing or fails to
// initialise.
EGLDisplay open_display() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions != nullptr &&
        std::string_view(extensions).find("EGL_MESA_platform_surfaceless") !=
            std::string_view::npos) {
        // An extension entry point has to be looked up through eglGetProcAddress.
        auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_platform_display != nullptr) {
            EGLDisplay d =
                get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
        }
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
    return EGL_NO_DISPLAY;
}

std::string egl_error(const char* what) {
    char code[16];
    // Read straight after the failing call, so the code belongs to that step.
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string("model: ") + what + " (EGL error " + code + ")";
}

}  // namespace

Result<EglContext> EglContext::create() {
    EglContext ctx;
    ctx.display_ = open_display();
    // Every early return destroys ctx, whose destructor releases the display and any context or
    // surface already made.
    if (ctx.display_ == EGL_NO_DISPLAY) return fail(egl_error("no EGL display"));
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail(egl_error("no OpenGL ES"));

    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call can succeed yet match nothing; count < 1 catches that case.
    if (!eglChooseConfig(ctx.display_, config_attribs, &config, 1, &count) || count < 1)
        return fail(egl_error("no OpenGL ES 3 configuration"));
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                      EGL_NONE};
    ctx.context_ = eglCreateContext(ctx.display_, config, EGL_NO_CONTEXT, context_attribs);
    if (ctx.context_ == EGL_NO_CONTEXT) return fail(egl_error("no OpenGL ES 3 context"));
    // Drawing goes to a framebuffer object; a surface is only needed where
    // the driver cannot make a context current without one.
    if (!eglMakeCurrent(ctx.display_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx.context_)) {
        const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        ctx.surface_ = eglCreatePbufferSurface(ctx.display_, config, pbuffer_attribs);
        if (ctx.surface_ == EGL_NO_SURFACE ||
            !eglMakeCurrent(ctx.display_, ctx.surface_, ctx.surface_, ctx.context_))
            return fail(egl_error("cannot make the context current"));
    }
    return ctx;
}

EglContext::EglContext(EglContext&& other) noexcept
    : display_(std::exchange(other.display_, EGL_NO_DISPLAY)),
      context_(std::exchange(other.context_, EGL_NO_CONTEXT)),
      surface_(std::exchange(other.surface_, EGL_NO_SURFACE)) {}

EglContext::~EglContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    // The context is released from the current thread before the surface and context are
    // destroyed.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    // Terminating the display comes last, after the objects made on it.
    eglTerminate(display_);
}

}  // namespace kvo::render3d
