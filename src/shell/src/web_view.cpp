#include "web_view.hpp"

#include <webkit2/webkit2.h>

#include "kvo/config/origin.hpp"

namespace kvo::shell {
namespace {

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
    webkit_permission_request_deny(request);
    return TRUE;
}

// New windows are never created: links meant for one go to the system's
// handler (see navigation_guard), everything else is dropped.
GtkWidget* no_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    return nullptr;
}

}  // namespace

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* ucm,
                               bool automation, bool software_rendering) {
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The page reports background work (the silent update at start) only to
    // its console. Its lines go to the program's standard error (whatever
    // the setting's name says, WebKit writes them with its own log, which
    // goes there), each starting with "CONSOLE", where a user or a test can
    // read them.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-write-console-messages-to-stdout", TRUE, "enable-developer-extras", config::kUseDevServer ? TRUE : FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "media-playback-requires-user-gesture",
        FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // A software GL driver composites every frame on the CPU (a repaint under
    // an open dialog took 0.1-0.9 s); painting without compositing takes a
    // frame's time there.
    if (software_rendering)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                     "website-policies", policies, "settings", settings,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(no_new_window), nullptr);
    return view;
}

}  // namespace kvo::shell
