#include "bridge.hpp"

#include <webkit2/webkit2.h>

#include <new>
#include <thread>
#include <utility>

#include "kvo/dispatch/jobs.hpp"
#include "kvo/dispatch/json_depth.hpp"
#include "kvo/dispatch/json_text.hpp"
#include "bridge_scripts.hpp"
#include "kvo/base/secret.hpp"
#include "kvo/host/gobject_ptr.hpp"
#include "kvo/host/host_operations.hpp"

namespace kvo::shell {
namespace {

// Hands the page its answer. WebKit objects: main thread only.
void send_answer(JSCContext* js, WebKitScriptMessageReply* reply, const Result<Json>& result) {
    // Written straight to text: wrapping the value in an envelope object would
    // copy a whole listing page. Invalid UTF-8 from the disk becomes U+FFFD
    // instead of stopping the answer.
    std::string text = result ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
    text += result ? dispatch::to_json_text(*result)
                   : dispatch::to_json_text(Json(result.error().message));
    text += '}';
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

// A call let go of off the main thread (its last owner was a job the worker
// could not hand back) is finished on the main loop.
struct Dropped {
    GObjectPtr<JSCContext> js;
    WebKitScriptMessageReply* reply;
    bool answered;
};

gboolean finish_dropped(gpointer data) noexcept {
    std::unique_ptr<Dropped> d(static_cast<Dropped*>(data));
    if (!d->answered) {
        try {
            send_answer(d->js.get(), d->reply, fail("the call was dropped without an answer"));
        } catch (...) {
        }
    }
    webkit_script_message_reply_unref(d->reply);
    return G_SOURCE_REMOVE;
}

}  // namespace

// One call from the page, answered exactly once on the main thread.
struct Bridge::Call {
    GObjectPtr<JSCContext> js;
    WebKitScriptMessageReply* reply = nullptr;
    bool answered = false;
    std::thread::id main_thread = std::this_thread::get_id();

    ~Call() {
        if (!reply) return;
        if (std::this_thread::get_id() != main_thread) {
            // Never touch WebKit here: the main loop answers and lets go. (An
            // idle source, never g_main_context_invoke, which may run the
            // function right here when the loop is not running.) Without
            // memory for that, the reply is leaked rather than touched.
            auto* d = new (std::nothrow) Dropped{std::move(js), reply, answered};
            if (d) g_idle_add_full(G_PRIORITY_DEFAULT, finish_dropped, d, nullptr);
            return;
        }
        if (!answered) {
            try {
                answer(fail("the call was dropped without an answer"));
            } catch (...) {
            }
        }
        webkit_script_message_reply_unref(reply);
    }
    void answer(const Result<Json>& result) {
        if (answered) return;
        answered = true;
        send_answer(js.get(), reply, result);
    }
};

Bridge::Bridge(HostContext& host, std::string secret) : host_(host), secret_(std::move(secret)) {}

Bridge::~Bridge() {
    if (ucm_ && handler_id_) g_signal_handler_disconnect(ucm_, handler_id_);
    if (ucm_) g_object_unref(ucm_);
}

void Bridge::install(WebKitUserContentManager* ucm, std::string_view page_origin_pattern,
                     std::string_view file_base) {
    ucm_ = static_cast<WebKitUserContentManager*>(g_object_ref(ucm));
    const std::string world(kBridgeWorld);
    const std::string name(kBridgeHandler);
    const std::string pattern(page_origin_pattern);
    const char* allow[] = {pattern.c_str(), nullptr};

    handler_id_ = g_signal_connect(
        ucm, ("script-message-with-reply-received::" + name).c_str(),
        G_CALLBACK(
            +[](WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer self) noexcept -> gboolean { return on_message(m, value, reply, self); }),
        this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name.c_str(),
                                                                           world.c_str());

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

int Bridge::on_message(WebKitUserContentManager*, void* value, void* reply, void* self) noexcept {
    try {
        auto* js_value = static_cast<JSCValue*>(value);
        auto call = std::make_shared<Call>();
        call->js = GObjectPtr<JSCContext>::ref(jsc_value_get_context(js_value));
        call->reply =
            webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(reply));
        std::string text;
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
        return call->answer(fail("call refused: its arguments are nested too deeply"));
    const Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!msg.is_object() || !msg.contains("secret") || !msg["secret"].is_string() ||
        !same_secret(msg["secret"].get_ref<const std::string&>(), secret_))
        return call->answer(fail("call refused: it does not come from the app's page"));
    if (!msg.contains("cmd") || !msg["cmd"].is_string())
        return call->answer(fail("call refused: no command name"));
    const std::string& cmd = msg["cmd"].get_ref<const std::string&>();
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    if (!args.is_object())
        return call->answer(fail("the arguments of " + cmd + " must be a JSON object"));

    // A host operation is checked against the permission table and runs here
    // on the main thread.
    if (is_host_operation_name(cmd))
        return run_host_operation(host_, cmd, args,
                                  [call](Result<Json> result) { call->answer(result); });
    if (!worker_ || !jobs_) return call->answer(fail("the application is still starting"));
    if (cmd == dispatch::kCancelJob) {
        const auto id = args.find("jobId");
        if (id == args.end() || !id->is_string())
            return call->answer(fail("invalid args `jobId` for command `cancel_job`: expected a string"));
        return call->answer(Json(jobs_->cancel(id->get<std::string>())));
    }
    if (dispatch::is_job(cmd))
        return jobs_->start(cmd, std::move(args), [call](Result<Json> result) { call->answer(result); });
    worker_->submit(cmd, std::move(args), [call](Result<Json> result) { call->answer(result); });
}

void emit_page_event(WebKitWebView* view, std::string_view name, const Json& detail) {
    if (!view) return;
    const std::string script =
        page_event_script(name, detail.dump(-1, ' ', false, Json::error_handler_t::replace));
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace kvo::shell
