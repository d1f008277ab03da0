// The host services' entry point: checks the permission table again and
// sends each operation to its service. Every call is answered exactly once,
// and no exception leaves this file.
#include "shell/host_services.hpp"

#include <map>
#include <memory>

#include "config/identity.hpp"
#include "shell/host/background_writer.hpp"
#include "shell/host/dialogs.hpp"
#include "shell/host/opener.hpp"
#include "shell/host/process_control.hpp"
#include "shell/host/settings_store.hpp"
#include "shell/host/updater_service.hpp"

namespace kvo::shell {
namespace {

// Prefix of the store operations other than save; the rest of the name is the store's own
// operation, e.g. "plugin:store|get" runs "get".
constexpr std::string_view kStorePrefix = "plugin:store|";

// The settings stores of each context (the app has one), kept for the
// process's lifetime like the context itself.
SettingsStores& stores_for(HostContext& ctx) {
    // One store set is created per context on first use; its change callback keeps the context's
    // address, so the context must live as long as its stores.
    static std::map<HostContext*, std::unique_ptr<SettingsStores>> all;
    auto& slot = all[&ctx];
    if (!slot) {
        HostContext* owner = &ctx;
        slot = std::make_unique<SettingsStores>(
            ctx.data_dir,
            [owner](const std::string& path, const std::string& key, const Json& value) {
                // Every key change reaches the page as the event kvo:store-changed.
                emit_page_event(*owner, "kvo:store-changed",
                                Json{{"path", path}, {"key", key}, {"value", value}});
            });
    }
    return *slot;
}

// A missing or non-string argument yields an empty string rather than an error.
std::string string_arg(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void dispatch(HostContext& ctx, std::string_view op, const Json& args, const HostReply& reply) {
    // save is matched before the store prefix: the snapshot is taken on the main thread, and only
    // the file write runs in the background, answering when it finishes.
    if (op == "plugin:store|save") {
        Result<std::string> text = stores_for(ctx).snapshot(args);
        if (!text) return reply(false, Json(text.error().message));
        write_in_background(stores_for(ctx).folder(), string_arg(args, "path"), std::move(*text),
                            [reply](Result<void> written) {
                                if (written) reply(true, Json());
                                else reply(false, Json(written.error().message));
                            });
    } else if (op.starts_with(kStorePrefix)) {
        // The prefix is cut off, so "plugin:store|keys" becomes "keys".
        Result<Json> result = stores_for(ctx).run(op.substr(kStorePrefix.size()), args);
        if (result)
            reply(true, std::move(*result));
        else
            reply(false, Json(result.error().message));
    } else if (op == "plugin:dialog|open") {
        open_file_dialog(ctx, args, reply);
    } else if (op == "plugin:dialog|message") {
        show_message_box(ctx, args, reply);
    } else if (op == "plugin:dialog|ask") {
        ask_question(ctx, args, Question::Ask, reply);
    } else if (op == "plugin:dialog|confirm") {
        ask_question(ctx, args, Question::Confirm, reply);
    } else if (op == "plugin:opener|open_url") {
        open_url(string_arg(args, "url"), reply);
    } else if (op == "plugin:shell|open") {
        // shell|open goes to the same opener as opener|open_url, but its argument is named path.
        open_url(string_arg(args, "path"), reply);
    } else if (op == "plugin:opener|reveal_item_in_dir") {
        reveal_item_in_dir(string_arg(args, "path"), reply);
    } else if (op == "plugin:process|exit") {
        auto it = args.find("code");
        // A missing or non-integer code exits with 0.
        exit_app(it != args.end() && it->is_number_integer() ? it->get<int>() : 0, reply);
    } else if (op == "plugin:updater|check") {
        updater_check([reply](Result<Json> r) {
            if (r) reply(true, std::move(*r));
            else reply(false, Json(r.error().message));
        });
    } else if (op == "plugin:updater|download_and_install") {
        // The progress callback keeps the context's address to send events to the page while the
        // download runs.
        HostContext* owner = &ctx;
        updater_download_and_install(
            args, [owner](const Json& event) { emit_page_event(*owner, "kvo:update-progress", event); },
            [reply](Result<Json> r) {
                if (r) reply(true, std::move(*r));
                else reply(false, Json(r.error().message));
            });
    } else if (op == "plugin:process|restart") {
        restart_app(reply);
    } else if (op == "plugin:app|name") {
        reply(true, Json(config::kProductName));
    } else if (op == "plugin:app|version") {
        reply(true, Json(config::kVersion));
    } else if (op == "plugin:app|identifier") {
        reply(true, Json(config::kIdentifier));
    } else {
        // An operation that passed the permission check but has no branch here is still refused.
        reply(false, Json("host operation not allowed: " + std::string(op)));
    }
}

}  // namespace

void run_host_operation(HostContext& ctx, std::string_view op, const Json& args, HostReply reply) {
    // The bridge checks first; checking here too keeps a missed check from
    // ever reaching a service.
    if (auto refusal = check_permission(op, args)) {
        reply(false, Json(*refusal));
        return;
    }
    // Static, so the reference a stays valid; null args reach the services as an empty object.
    static const Json kNoArgs = Json::object();
    const Json& a = args.is_null() ? kNoArgs : args;
    // Services get copies that share one "answered" mark, so a failure
    // after a service took its copy can still be reported, and never twice.
    auto answered = std::make_shared<bool>(false);
    // once wraps reply so that a service's answer and a failure from the catch below cannot both
    // reach the page: if a service answers and then throws, the catch's answer is dropped.
    HostReply once = [answered, inner = std::move(reply)](bool ok, Json value) {
        if (*answered) return;
        *answered = true;
        inner(ok, std::move(value));
    };
    try {
        dispatch(ctx, op, a, once);
    } catch (const std::exception& e) {
        // The inner try keeps an exception thrown while answering from leaving this function.
        try {
            once(false, Json(std::string("host operation failed: ") + e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            once(false, Json("host operation failed"));
        } catch (...) {
        }
    }
}

}  // namespace kvo::shell
