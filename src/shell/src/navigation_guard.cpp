/*
 * Hooks the view's decide-policy and load-changed signals and answers them from NavigationRules.
 * decide() chooses an answer per decision type, on_decide() turns it into use or ignore, and
 * on_load_changed() checks the top frame again when a load starts or commits. The handlers receive
 * `this` as user data, so the guard must stay alive until its destructor has disconnected them.
 */
#include "navigation_guard.hpp"

#include <webkit2/webkit2.h>

#include "kvo/host/host_operations.hpp"

namespace kvo::shell {

NavigationGuard::~NavigationGuard() {
    // A zero id means attach() never connected that handler.
    if (host_.view && decide_id_) g_signal_handler_disconnect(host_.view, decide_id_);
    if (host_.view && load_id_) g_signal_handler_disconnect(host_.view, load_id_);
}

void NavigationGuard::attach() {
    decide_id_ = g_signal_connect(
        host_.view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                       gpointer self) noexcept -> gboolean {
            return on_decide(v, d, static_cast<int>(t), self);
        }),
        this);
    load_id_ = g_signal_connect(
        host_.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) noexcept {
            on_load_changed(v, static_cast<int>(e), self);
        }),
        this);
}

int NavigationGuard::on_decide(WebKitWebView*, void* decision, int type, void* self) noexcept {
    try {
        // Every decision is answered here and TRUE is returned, so WebKit's default handling never
        // runs. Any exception counts as a refusal.
        if (static_cast<NavigationGuard*>(self)->decide(decision, type))
            webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
        else
            webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    } catch (...) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    }
    return TRUE;
}

bool NavigationGuard::decide(void* decision, int type) {
    switch (static_cast<WebKitPolicyDecisionType>(type)) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request without an address is refused.
            return uri && frame_may_navigate(uri, rules_);
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Only a link the user clicked may leave for the system's handler;
            // window.open() and the like are dropped.
            if (uri &&
                webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                webkit_navigation_action_is_user_gesture(action)) {
                // The outcome is discarded; the request itself is refused below either way.
                run_host_operation(host_, "opener.openUrl", Json{{"url", uri}},
                                   [](Result<Json>) {});
            }
            // Always refused, so no second view is ever requested from here.
            return false;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            // Only the top frame's main document must be on the page's origin; subresources and
            // iframe documents pass by MIME type alone.
            if (webkit_response_policy_decision_is_main_frame_main_resource(response))
                return uri && top_frame_may_show(uri, rules_);
            // Downloads are not part of the app: only what the engine can show.
            return webkit_response_policy_decision_is_mime_type_supported(response);
        }
        default:
            // Unknown decision types are refused rather than left undecided.
            return false;
    }
}

void NavigationGuard::on_load_changed(WebKitWebView* view, int event, void* self) noexcept {
    // The last line of defence: a top-frame load that got past the policy
    // decisions is stopped when it starts, and a foreign document that
    // committed anyway is replaced by the app's page.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto* guard = static_cast<NavigationGuard*>(self);
    bool allowed = false;
    try {
        // An exception leaves `allowed` false, so the load is treated as foreign.
        allowed = uri && top_frame_may_show(uri, guard->rules_);
    } catch (...) {
    }
    if (allowed) return;
    // home_url_ must itself pass top_frame_may_show, or its own load would be stopped as soon as
    // it starts.
    if (event == WEBKIT_LOAD_STARTED)
        webkit_web_view_stop_loading(view);
    else
        webkit_web_view_load_uri(view, guard->home_url_.c_str());
}

}  // namespace kvo::shell
