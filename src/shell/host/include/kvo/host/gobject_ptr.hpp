#pragma once
// RAII owners for GLib/GObject handles used by the shell and the host
// services: the one place their deleters are written.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kvo::shell {

// Owns one strong reference to a GObject. `adopt` takes a reference the
// caller already owns (ref-sinking a floating one); `ref` adds one.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* p) noexcept {
        GObjectPtr o;
        o.p_ = p;
        if (p && g_object_is_floating(p)) g_object_ref_sink(p);
        return o;
    }
    static GObjectPtr ref(T* p) noexcept {
        GObjectPtr o;
        o.p_ = p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr;
        return o;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() noexcept {
        if (p_) g_object_unref(std::exchange(p_, nullptr));
    }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Frees a g_malloc'd string.
struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};

struct GErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GUriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;

}  // namespace kvo::shell
