/*
 * Lets WebDriver sessions drive the app's existing view. Enabling automation on the context hooks
 * each session start, which labels the session with the product's name and version and answers
 * every request for a new view with the one view passed in at setup.
 */
#include "automation.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "kvo/config/identity.hpp"

namespace kvo::shell {
namespace {

// Ignores the session and returns the view given when the signal was connected, so a WebDriver
// session never gets a second view.
WebKitWebView* hand_view(WebKitAutomationSession*, gpointer view) noexcept {
    return static_cast<WebKitWebView*>(view);
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) noexcept {
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(config::kProductName);
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                        config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view), view);
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_started), view);
}

}  // namespace kvo::shell
