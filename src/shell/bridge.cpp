/*
 * Receives the page's script messages on the bridge's handler, checks each one, routes it to a
 * host operation or to the command worker, and sends the single reply back to the page. install()
 * connects the signal and injects the relay and page API scripts. on_message wraps each message in
 * a shared Call and passes its text to handle(), which checks nesting depth, the secret, the
 * command name and the arguments before dispatching. Each route's callback holds a shared_ptr to
 * the Call, so the Call lives until its last holder lets go, and its destructor answers with a
 * failure if no route did.
 */
#include "shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "dispatch/json_depth.hpp"
#include "dispatch/json_text.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/gobject_ptr.hpp"

namespace kvo::shell {

// One call from the page, answered exactly once on the main thread.
struct Bridge::Call {
    // The JS context the reply value is created in, held by reference so the answer can still be
    // built after the signal handler has returned.
    GObjectPtr<JSCContext> js;
    WebKitScriptMessageReply* reply = nullptr;
    bool answered = false;

    // Runs when the last shared holder lets go: a call that no route answered (an exception in
    // handle, a callback that was dropped) still gets a failure reply before the reply reference
    // is released.
    ~Call() {
        if (!answered && reply) answer(false, Json("the call was dropped without an answer"));
        if (reply) webkit_script_message_reply_unref(reply);
    }
    // The answered flag turns every later answer into a no-op, so the callbacks and the destructor
    // can all try without the page being answered twice.
    void answer(bool ok, const Json& value) {
        if (answered) return;
        answered = true;
        // Written straight to text: wrapping `value` in an envelope object would
        // copy a whole listing page. Invalid UTF-8 from the disk becomes U+FFFD
        // instead of stopping the answer.
        std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
        text += dispatch::to_json_text(value);
        text += '}';
        // The reply is a JS string holding the JSON text, for example {"ok":false,"value":"call
        // refused: no command name"}.
        JSCValue* v = jsc_value_new_string(js.get(), text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        // Drops this function's own reference to the new string value.
        g_object_unref(v);
    }
};

namespace {

// Compares every byte without stopping at the first difference, so the time taken does not depend
// on where the strings differ; only a length mismatch returns early. Example: "ab" against "ac"
// ORs 0 and then 1, so diff is 1 and the result is false.
bool same_secret(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

Bridge::Bridge(HostContext& host, std::span<const std::string_view> services, std::string secret)
    : host_(host), services_(services), secret_(std::move(secret)) {}

// Disconnects only when install has run (ucm_ set and a handler id), then drops the reference that
// install took.
Bridge::~Bridge() {
    if (ucm_ && handler_id_) g_signal_handler_disconnect(ucm_, handler_id_);
    if (ucm_) g_object_unref(ucm_);
}

void Bridge::install(WebKitUserContentManager* ucm, std::string_view page_origin_pattern,
                     std::string_view file_base) {
    // Keeps its own reference so the destructor can still disconnect from the manager.
    ucm_ = static_cast<WebKitUserContentManager*>(g_object_ref(ucm));
    const std::string world(kBridgeWorld);
    const std::string name(kBridgeHandler);
    const std::string pattern(page_origin_pattern);
    // A null-terminated allow list with one pattern; both scripts are injected only into pages
    // that match it.
    const char* allow[] = {pattern.c_str(), nullptr};

    // The detail after "::" limits the signal to messages for this handler name. The captureless
    // lambda converts to a plain function pointer and forwards to the static on_message, with this
    // as user data.
    handler_id_ = g_signal_connect(
        ucm, ("script-message-with-reply-received::" + name).c_str(),
        G_CALLBACK(
            +[](WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer self) noexcept -> gboolean { return on_message(m, value, reply, self); }),
        this);
    // Registered in the bridge's own world, so only scripts running in that world can post to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name.c_str(),
                                                                           world.c_str());

    // The relay carries the secret and runs in the bridge's world; the page API script gets no
    // world and no secret.
    const std::string relay = relay_script(secret_);
    WebKitUserScript* relay_script_obj = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(ucm, relay_script_obj);
    webkit_user_script_unref(relay_script_obj);

    const std::string api = page_api_script(file_base);
    WebKitUserScript* api_obj =
        webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, api_obj);
    webkit_user_script_unref(api_obj);
}

// Returns TRUE for every message, because the reply is always given through the Call, possibly
// after this returns.
int Bridge::on_message(WebKitUserContentManager*, void* value, void* reply, void* self) noexcept {
    try {
        auto* js_value = static_cast<JSCValue*>(value);
        auto call = std::make_shared<Call>();
        // Both references are taken first, so any later exception still leaves the Call able to
        // answer through its destructor.
        call->js = GObjectPtr<JSCContext>::ref(jsc_value_get_context(js_value));
        call->reply =
            webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(reply));
        std::string text;
        // A non-string message leaves text empty; handle then refuses it, because empty text does
        // not parse to an object.
        if (jsc_value_is_string(js_value)) {
            std::unique_ptr<char, GFreeDeleter> s(jsc_value_to_string(js_value));
            if (s) text = s.get();
        }
        static_cast<Bridge*>(self)->handle(text, std::move(call));
    } catch (...) {
        // The Call's destructor has answered with a failure.
    }
    return TRUE;
}

void Bridge::handle(std::string_view text, std::shared_ptr<Call> call) {
    // A call nested deep enough would overflow the stack inside the parser.
    if (!dispatch::json_nesting_within(text, dispatch::kMaxRequestDepth))
        return call->answer(false, Json("call refused: its arguments are nested too deeply"));
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so is
    // refused by the secret check.
    const Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // The secret is checked before the command name, so a caller without the secret learns nothing
    // about which commands exist.
    if (!msg.is_object() || !msg.contains("secret") || !msg["secret"].is_string() ||
        !same_secret(msg["secret"].get_ref<const std::string&>(), secret_))
        return call->answer(false, Json("call refused: it does not come from the app's page"));
    if (!msg.contains("cmd") || !msg["cmd"].is_string())
        return call->answer(false, Json("call refused: no command name"));
    const std::string& cmd = msg["cmd"].get_ref<const std::string&>();
    // Missing or null args become an empty object; any other non-object, an array for example, is
    // refused.
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    if (!args.is_object())
        return call->answer(false, Json("the arguments of " + cmd + " must be a JSON object"));

    if (cmd.starts_with("plugin:")) {
        const std::size_t bar = cmd.find('|');
        // For "plugin:dialog|open" the service is the text between the 7-character prefix and the
        // first '|', that is "dialog"; with no '|' the service is the empty string.
        const std::string_view service =
            std::string_view(cmd).substr(7, bar == std::string::npos ? 0 : bar - 7);
        bool known = false;
        for (std::string_view s : services_) known = known || s == service;
        // An unknown service gets the same answer as an unknown command.
        if (!known) return call->answer(false, Json("command " + cmd + " not found"));
        // The permission table is checked here, before the operation runs; run_host_operation
        // checks it again.
        if (std::optional<std::string> refusal = check_permission(cmd, args))
            return call->answer(false, Json(*refusal));
        // The callback's copy of the shared Call keeps it alive until the host answers.
        run_host_operation(host_, cmd, args,
                           [call](bool ok, Json value) { call->answer(ok, value); });
        return;
    }
    // Until set_worker has run, backend commands are refused rather than queued.
    if (!worker_) return call->answer(false, Json("the application is still starting"));
    // A failed answer carries only the worker's message as its value.
    worker_->submit(cmd, std::move(args), [call](dispatch::Answer a) {
        if (a.ok)
            call->answer(true, a.value);
        else
            call->answer(false, Json(a.message));
    });
}

// With no view the event is dropped. The detail is dumped compact, with invalid UTF-8 replaced, so
// dumping does not throw on text read from disk.
void emit_page_event(HostContext& ctx, std::string_view name, const Json& detail) {
    if (!ctx.view) return;
    const std::string script =
        page_event_script(name, detail.dump(-1, ' ', false, Json::error_handler_t::replace));
    // No cancellable and no callback are given, so the result or any error of the script is not
    // reported back.
    webkit_web_view_evaluate_javascript(ctx.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace kvo::shell
