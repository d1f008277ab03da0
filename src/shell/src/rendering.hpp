#pragma once
// Whether the page's layers are composited by a software OpenGL driver
// (llvmpipe under a virtual X server, a machine without a usable GPU). There
// a full-window blurred backdrop is recomputed on every frame and a repaint
// behind an open dialog takes most of a second. The view then paints without
// compositing (see web_view.hpp), and the page, told so, draws its
// full-window backdrops without the blur (see the page's styles).

#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::shell {

// True for the renderer names of software rasterisers (GL_RENDERER text).
[[nodiscard]] bool is_software_renderer(std::string_view gl_renderer) noexcept;

// The GL_RENDERER text of an OpenGL ES context on the default EGL display, or
// nothing when no context can be made. Call before the web view exists.
[[nodiscard]] std::optional<std::string> gl_renderer_name();

// The decision: KVO_SOFTWARE_RENDERING=1 or 0 in the environment overrides
// it; otherwise software only when the renderer is a software rasteriser.
[[nodiscard]] bool software_rendering();

// The same decision, made on a thread of its own: loading the GL driver and
// making the context takes 0.2 s with a software driver, and the start of the
// shell (display, application registration, file server) overlaps it. A
// failure to decide counts as hardware.
[[nodiscard]] std::future<bool> start_rendering_probe();

}  // namespace kvo::shell
