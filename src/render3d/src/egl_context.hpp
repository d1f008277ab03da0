#pragma once
// An OpenGL ES 3 context with no window: the surfaceless platform when the
// driver has it, a small pbuffer otherwise. Current on the creating thread
// for its lifetime.

#include <EGL/egl.h>

#include "kvo/base/result.hpp"

namespace kvo::render3d {

class EglContext {
  public:
    [[nodiscard]] static Result<EglContext> create();
    EglContext(EglContext&& other) noexcept;
    EglContext& operator=(EglContext&&) = delete;
    EglContext(const EglContext&) = delete;
    ~EglContext();

  private:
    EglContext() = default;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

}  // namespace kvo::render3d
