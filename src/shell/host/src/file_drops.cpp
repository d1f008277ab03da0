#include "kvo/host/file_drops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace kvo::shell {
namespace {

// State of the drag over the view, owned by the view (object data).
struct DropState {
    HostContext* ctx = nullptr;
    // Weak pointers: the drag being tracked, and the one just dropped (WebKit
    // asks for its data once more after the drop; that must not read as a
    // new drag).
    GdkDragContext* drag = nullptr;
    GdkDragContext* dropped = nullptr;
    std::vector<std::string> paths;
    int x = 0, y = 0;                // where the tracked drag is
    int motion_x = 0, motion_y = 0;  // the last pointer move of any drag
    guint pending_leave = 0;         // idle source that reports a leave without drop
};

void emit(DropState& s, std::string_view type) noexcept {
    try {
        Json detail = {{"type", type}, {"paths", s.paths}, {"position", {{"x", s.x}, {"y", s.y}}}};
        s.ctx->emit_page_event("kvo:drag", detail);
    } catch (...) {
        // A lost drag event is better than unwinding through GTK.
    }
}

void set_weak(GdkDragContext*& slot, GdkDragContext* value) {
    if (slot == value) return;
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    slot = value;
    if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

void forget(DropState& s) {
    set_weak(s.drag, nullptr);
    s.paths.clear();
}

void cancel_pending_leave(DropState& s) {
    if (s.pending_leave) g_source_remove(s.pending_leave);
    s.pending_leave = 0;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // null for non-file URIs
        if (path) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

// WebKit asks for the drag's data as soon as it enters the view, so this
// runs at enter time, well before the drop.
void on_data_received(GtkWidget*, GdkDragContext* drag, int, int, GtkSelectionData* data, guint,
                      guint, gpointer user) noexcept {
    auto& s = *static_cast<DropState*>(user);
    try {
        std::vector<std::string> paths = local_paths(data);
        if (paths.empty() || drag == s.dropped) return;
        cancel_pending_leave(s);
        const bool fresh = s.drag != drag;
        set_weak(s.drag, drag);
        s.paths = std::move(paths);
        // The data request carries no position; the last move has it.
        s.x = s.motion_x;
        s.y = s.motion_y;
        if (fresh) emit(s, "enter");
    } catch (...) {
        forget(s);
    }
}

gboolean on_motion(GtkWidget*, GdkDragContext* drag, int x, int y, guint, gpointer user) noexcept {
    auto& s = *static_cast<DropState*>(user);
    s.motion_x = x;
    s.motion_y = y;
    if (s.drag == drag && !s.paths.empty() && (s.x != x || s.y != y)) {
        s.x = x;
        s.y = y;
        emit(s, "over");
    }
    return FALSE;  // WebKit's own handler still runs
}

gboolean report_leave(gpointer user) noexcept {
    auto& s = *static_cast<DropState*>(user);
    s.pending_leave = 0;
    // The drag context may be gone by now (GTK drops it on leave); the
    // paths are still here.
    if (!s.paths.empty()) emit(s, "leave");
    forget(s);
    return G_SOURCE_REMOVE;
}

// GTK sends drag-leave right before drag-drop too, so the cache is only
// dropped once the main loop is idle and no drop has come.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) noexcept {
    auto& s = *static_cast<DropState*>(user);
    if (s.paths.empty() || s.pending_leave) return;
    s.pending_leave = g_idle_add(report_leave, &s);
}

gboolean on_drop(GtkWidget*, GdkDragContext* drag, int x, int y, guint, gpointer user) noexcept {
    auto& s = *static_cast<DropState*>(user);
    cancel_pending_leave(s);
    if (s.drag == drag && !s.paths.empty()) {
        s.x = x;
        s.y = y;
        emit(s, "drop");
    }
    forget(s);
    set_weak(s.dropped, drag);
    return FALSE;
}

void free_state(gpointer data) noexcept {
    auto* s = static_cast<DropState*>(data);
    cancel_pending_leave(*s);
    forget(*s);
    set_weak(s->dropped, nullptr);
    delete s;
}

}  // namespace

void install_file_drops(HostContext& ctx) {
    if (!ctx.view) return;
    auto* state = new DropState;
    state->ctx = &ctx;
    // The view owns the state; its handlers go with it when it is finalized.
    g_object_set_data_full(G_OBJECT(ctx.view), "kvo-file-drops", state, free_state);
    g_signal_connect(ctx.view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(ctx.view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(ctx.view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(ctx.view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace kvo::shell
