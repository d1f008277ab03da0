// The table of host operations. Lookup is by exact name (no case folding, no
// prototype chain: "__proto__" is just an unknown name), and every granted
// operation checks its arguments' types and scope before it may run. Every
// call is answered exactly once, and no exception leaves this file.
#include "kvo/host/host_operations.hpp"

#include <array>
#include <limits>
#include <memory>

#include "kvo/config/identity.hpp"
#include "kvo/host/updater_service.hpp"
#include "background_writer.hpp"
#include "dialogs.hpp"
#include "opener.hpp"
#include "process_control.hpp"
#include "url_policy.hpp"

namespace kvo::shell {
namespace {

using Refusal = std::optional<std::string>;

// Returns a pointer to the value under key, or null when the key is absent. An explicit JSON null
// counts as present, so callers test is_null themselves.
const Json* member(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// A missing key or a JSON null passes; only a present, non-null value of another type is refused.
// For example, {"multiple": "yes"} checked with is_boolean gives "`multiple` has the wrong type".
Refusal optional_of(const Json& args, std::string_view key, bool (Json::*is)() const noexcept) {
    const Json* v = member(args, key);
    if (v && !v->is_null() && !(v->*is)()) return "`" + std::string(key) + "` has the wrong type";
    return std::nullopt;
}

// Refuses a missing or non-string value and any string with an embedded NUL. The handlers pass
// these strings on through c_str(), which would stop at the first NUL.
Refusal required_string(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    if (!v || !v->is_string()) return "`" + std::string(key) + "` must be a string";
    if (v->get_ref<const std::string&>().find('\0') != std::string::npos)
        return "`" + std::string(key) + "` contains a NUL character";
    return std::nullopt;
}

// Returns the first refusal from the enclosing check, so each check's steps run in order and stop
// at the first failure. The do/while(0) makes it behave as one statement, even before an else.
#define KVO_CHECK(expr)                     \
    do {                                    \
        if (Refusal r_ = (expr)) return r_; \
    } while (0)

// Used by operations that read no arguments, so extra keys are accepted; check_permission has
// already checked that the arguments are an object and not too large.
Refusal no_args(const Json&) {
    return std::nullopt;
}

// Each filter must be an object with a NUL-free string name and a list of non-empty strings. An
// empty extensions list passes. {"filters":[{"name":"Images","extensions":["png",""]}]} is refused
// at the "".
Refusal dialog_open(const Json& a) {
    KVO_CHECK(optional_of(a, "directory", &Json::is_boolean));
    KVO_CHECK(optional_of(a, "multiple", &Json::is_boolean));
    KVO_CHECK(optional_of(a, "title", &Json::is_string));
    KVO_CHECK(optional_of(a, "defaultPath", &Json::is_string));
    KVO_CHECK(optional_of(a, "filters", &Json::is_array));
    // The type was checked just above, so this walks only a real array; a null or absent filters
    // skips the loop.
    if (const Json* filters = member(a, "filters"); filters && filters->is_array()) {
        for (const Json& f : *filters) {
            if (!f.is_object()) return "`filters` must hold objects";
            KVO_CHECK(required_string(f, "name"));
            const Json* ext = member(f, "extensions");
            if (!ext || !ext->is_array()) return "a filter's `extensions` must be a list";
            for (const Json& e : *ext)
                if (!e.is_string() || e.get_ref<const std::string&>().empty())
                    return "a filter's `extensions` must be non-empty strings";
        }
    }
    return std::nullopt;
}

// Shared by dialog.message, dialog.ask and dialog.confirm. An absent or null kind passes; any
// other string than the three names is refused.
Refusal dialog_message(const Json& a) {
    KVO_CHECK(required_string(a, "message"));
    KVO_CHECK(optional_of(a, "title", &Json::is_string));
    KVO_CHECK(optional_of(a, "kind", &Json::is_string));
    if (const Json* kind = member(a, "kind"); kind && kind->is_string()) {
        const auto& k = kind->get_ref<const std::string&>();
        if (k != "info" && k != "warning" && k != "error")
            return "`kind` must be info, warning or error";
    }
    return std::nullopt;
}

Refusal store_path(const Json& a) {
    KVO_CHECK(required_string(a, "path"));
    // required_string ran first, so the const lookup below finds an existing string.
    if (!is_plain_store_name(a["path"].get_ref<const std::string&>()))
        return "`path` must be a plain file name";
    return std::nullopt;
}

Refusal store_key(const Json& a) {
    // The path is checked before the key, so when both are wrong the path is the one reported.
    KVO_CHECK(store_path(a));
    return required_string(a, "key");
}

Refusal store_set(const Json& a) {
    KVO_CHECK(store_key(a));
    // Any JSON value is accepted, including null. Only its absence is refused, which is why member
    // is used here rather than optional_of.
    if (!member(a, "value")) return "`value` is missing";
    return std::nullopt;
}

Refusal opener_open_url(const Json& a) {
    KVO_CHECK(required_string(a, "url"));
    // Choosing the program is not part of the grant: the system's default
    // handler opens the address.
    if (const Json* with = member(a, "with"); with && !with->is_null())
        return "`with` is not allowed";
    // open_url checks this same allow list again when the operation runs.
    if (!url_in_allow_list(a["url"].get_ref<const std::string&>(), opener_url_patterns()))
        return "the URL is not allowed";
    return std::nullopt;
}

Refusal opener_reveal(const Json& a) {
    KVO_CHECK(required_string(a, "path"));
    // Whether the file exists is checked only when the operation runs, in reveal_item_in_dir.
    if (a["path"].get_ref<const std::string&>().empty()) return "`path` is empty";
    return std::nullopt;
}

Refusal process_exit(const Json& a) {
    // An absent or null code passes, and run_process_exit then uses 0.
    const Json* code = member(a, "code");
    if (!code || code->is_null()) return std::nullopt;
    if (!code->is_number_integer()) return "`code` must be an integer";
    const auto v = code->get<long long>();
    // The unsigned case is checked first because get<long long> would wrap a very large unsigned
    // value. For example, 3000000000 is unsigned and above INT_MAX, so it is refused; -5 is signed
    // and in range, so it passes.
    if (code->is_number_unsigned() &&
        code->get<unsigned long long>() > std::numeric_limits<int>::max())
        return "`code` is out of range";
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return "`code` is out of range";
    return std::nullopt;
}

// The version must be the one the last check offered (the service checks
// that); the address and signature never come from the page.
Refusal updater_install(const Json& a) {
    return required_string(a, "version");
}

Refusal shell_open(const Json& a) {
    KVO_CHECK(required_string(a, "path"));
    // As with opener.openUrl, the page may not choose the program.
    if (const Json* with = member(a, "with"); with && !with->is_null())
        return "`with` is not allowed";
    // The pattern is checked on the full string, after the NUL check above.
    if (!matches_external_open_pattern(a["path"].get_ref<const std::string&>()))
        return "the address does not match the allowed pattern";
    return std::nullopt;
}

// No program is listed, so running one is always refused.
constexpr std::array<std::string_view, 0> kAllowedPrograms{};

Refusal shell_execute(const Json& a) {
    const Json* program = member(a, "program");
    // A missing or non-string program becomes "". program_allowed never matches an empty name, and
    // the list is empty, so every request is refused.
    const std::string name = program && program->is_string() ? program->get<std::string>() : "";
    if (!program_allowed(name, kAllowedPrograms)) return "no program may be run";
    return std::nullopt;
}

// ---- handlers ----------------------------------------------------------

std::string string_arg(const Json& args, std::string_view key) {
    // Gives "" for a missing or non-string value. Handlers call it only after their check has
    // already required the string.
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void answer_with(const std::string_view text, const HostAnswer& answer) {
    // The text is answered as a JSON string value.
    answer(Json(text));
}

void run_dialog_open(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    // The dialog takes the answer and gives it when the user is done.
    open_file_dialog(ctx, a, std::move(answer));
}
void run_dialog_message(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    show_message_box(ctx, a, std::move(answer));
}
void run_dialog_ask(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    ask_question(ctx, a, Question::Ask, std::move(answer));
}
void run_dialog_confirm(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    ask_question(ctx, a, Question::Confirm, std::move(answer));
}

constexpr std::string_view kSettingsPrefix = "settings.";

void run_settings(HostContext& ctx, std::string_view name, const Json& a, HostAnswer answer) {
    // Strips "settings." so that "settings.get" reaches the store as "get". Only table entries
    // with that prefix route here, so the substr never runs past the name.
    answer(ctx.settings().run(name.substr(kSettingsPrefix.size()), a));
}

// Saving writes off the main thread: a slow disk must not freeze the window.
void run_settings_save(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    // The store is serialised on this thread. A failure is answered at once with the store's own
    // error, and nothing is written.
    Result<std::string> text = ctx.settings().snapshot(a);
    if (!text) return answer(std::unexpected(std::move(text.error())));
    // path is a plain file name, because store_path checked it. The answer moves into the callback
    // and is given only when the write reports success or failure.
    write_in_background(ctx.settings().folder(), string_arg(a, "path"), std::move(*text),
                        [answer = std::move(answer)](Result<void> written) {
                            if (written)
                                answer(Json());
                            else
                                answer(std::unexpected(std::move(written.error())));
                        });
}

void run_open_url(HostContext&, std::string_view, const Json& a, HostAnswer answer) {
    open_url(string_arg(a, "url"), std::move(answer));
}
void run_reveal_file(HostContext&, std::string_view, const Json& a, HostAnswer answer) {
    reveal_item_in_dir(string_arg(a, "path"), std::move(answer));
}
void run_process_exit(HostContext&, std::string_view, const Json& a, HostAnswer answer) {
    auto it = a.find("code");
    // The code was range-checked, so get<int> fits; an absent or null code gives 0.
    exit_app(it != a.end() && it->is_number_integer() ? it->get<int>() : 0, std::move(answer));
}
void run_process_restart(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    restart_app(std::move(answer));
}
void run_updater_check(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    updater_check(std::move(answer));
}
// The download's events reach the page as "kvo:update-progress".
void run_updater_install(HostContext& ctx, std::string_view, const Json& a, HostAnswer answer) {
    // ctx is captured by reference, so the context must outlive the download's progress events.
    updater_download_and_install(
        a, [&ctx](const Json& event) { ctx.emit_page_event("kvo:update-progress", event); },
        std::move(answer));
}
// The external-process service opens addresses through the same default
// handler as the opener; its pattern was checked with the arguments.
void run_external_open(HostContext&, std::string_view, const Json& a, HostAnswer answer) {
    // The address comes from the "path" key, which shell_open matched against the external-open
    // pattern.
    open_url(string_arg(a, "path"), std::move(answer));
}
// Its check refuses every program, so this never runs.
void run_external_execute(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    // Still answers with a failure, so the call is answered even if it is reached.
    answer(fail("no program may be run"));
}
void run_app_name(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    // answer_with turns the configured text into a JSON string.
    answer_with(config::kProductName, answer);
}
void run_app_version(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    answer_with(config::kVersion, answer);
}
void run_app_identifier(HostContext&, std::string_view, const Json&, HostAnswer answer) {
    answer_with(config::kIdentifier, answer);
}

// ---- the table --------------------------------------------------------

constexpr std::array kOperations = {
    HostOperation{"dialog.open", dialog_open, true, run_dialog_open},
    HostOperation{"dialog.message", dialog_message, true, run_dialog_message},
    HostOperation{"dialog.ask", dialog_message, true, run_dialog_ask},
    HostOperation{"dialog.confirm", dialog_message, true, run_dialog_confirm},
    HostOperation{"settings.load", store_path, true, run_settings},
    HostOperation{"settings.get", store_key, true, run_settings},
    HostOperation{"settings.set", store_set, true, run_settings},
    HostOperation{"settings.has", store_key, true, run_settings},
    HostOperation{"settings.delete", store_key, true, run_settings},
    HostOperation{"settings.clear", store_path, true, run_settings},
    HostOperation{"settings.reset", store_path, true, run_settings},
    HostOperation{"settings.keys", store_path, true, run_settings},
    HostOperation{"settings.values", store_path, true, run_settings},
    HostOperation{"settings.entries", store_path, true, run_settings},
    HostOperation{"settings.length", store_path, true, run_settings},
    HostOperation{"settings.reload", store_path, true, run_settings},
    HostOperation{"settings.save", store_path, true, run_settings_save},
    HostOperation{"opener.openUrl", opener_open_url, true, run_open_url},
    HostOperation{"opener.revealFile", opener_reveal, true, run_reveal_file},
    HostOperation{"updater.check", no_args, true, run_updater_check},
    HostOperation{"updater.downloadAndInstall", updater_install, true, run_updater_install},
    HostOperation{"process.exit", process_exit, true, run_process_exit},
    HostOperation{"process.restart", no_args, true, run_process_restart},
    HostOperation{"externalProcess.open", shell_open, true, run_external_open},
    HostOperation{"externalProcess.execute", shell_execute, true, run_external_execute},
    HostOperation{"app.name", no_args, true, run_app_name},
    HostOperation{"app.version", no_args, true, run_app_version},
    HostOperation{"app.identifier", no_args, true, run_app_identifier},
};

// Produces, for example, "host operation not allowed: x.y: `code` must be an integer". A name
// longer than 120 characters is cut to its first 120 and followed by "…".
std::string refusal(std::string_view op, std::string_view reason = {}) {
    // The name comes from the page: keep the message short whatever it sent.
    constexpr std::size_t kMaxShown = 120;
    std::string msg = "host operation not allowed: ";
    msg += op.substr(0, kMaxShown);
    if (op.size() > kMaxShown) msg += "…";
    if (!reason.empty()) {
        msg += ": ";
        msg += reason;
    }
    return msg;
}

// A linear scan with exact string comparison over the table's entries; an unknown name gives null.
const HostOperation* find_operation(std::string_view name) noexcept {
    for (const HostOperation& op : kOperations)
        if (op.name == name) return &op;
    return nullptr;
}

// Returns the prefix up to and including the first dot: "settings.get" gives "settings.", and a
// name with no dot gives "". Keeping the dot stops "settingsX.y" from matching the "settings."
// entries.
std::string_view service_of(std::string_view name) noexcept {
    const std::size_t dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot + 1);
}

// Any exception thrown by the answer itself is swallowed, so run_host_operation keeps its
// noexcept. For example, what is ": boom", giving "host operation failed: boom".
void answer_failure(const HostAnswer& answer, std::string_view what) noexcept {
    try {
        answer(fail(std::string("host operation failed") + std::string(what)));
    } catch (...) {
    }
}

}  // namespace

std::span<const HostOperation> host_operations() noexcept {
    // Exposes the table read-only, in its declared order.
    return kOperations;
}

// True when any table entry shares the name's service prefix, even if the full name is not in the
// table. "dialog.nope" gives true, while "foo.bar" and "dialog" give false.
bool is_host_operation_name(std::string_view name) noexcept {
    const std::string_view service = service_of(name);
    if (service.empty()) return false;
    for (const HostOperation& op : kOperations)
        if (op.name.starts_with(service)) return true;
    return false;
}

// Exact, case-sensitive comparison. Empty entries never match, so an empty program name is never
// allowed.
bool program_allowed(std::string_view program, std::span<const std::string_view> allowed) {
    for (std::string_view p : allowed)
        if (!p.empty() && p == program) return true;
    return false;
}

std::optional<std::string> check_permission(std::string_view name, const Json& args) {
    const HostOperation* op = find_operation(name);
    // Unknown and ungranted names get the same bare refusal, with no reason.
    if (!op || !op->granted) return refusal(name);

    // A null means no arguments; arrays, strings and numbers are refused.
    if (!args.is_null() && !args.is_object()) return refusal(name, "arguments must be an object");
    std::size_t size = 0;
    try {
        // Serialises compactly to measure the size. The replace handler substitutes invalid UTF-8
        // instead of throwing; the catch covers any other failure.
        size = args.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    } catch (...) {
        return refusal(name, "arguments cannot be read");
    }
    if (size > kMaxHostArgsBytes) return refusal(name, "arguments too large");

    static const Json kNoArgs = Json::object();
    // A null is swapped for an empty object so every check can call find on an object.
    if (Refusal reason = op->check(args.is_null() ? kNoArgs : args)) return refusal(name, *reason);
    return std::nullopt;
}

void run_host_operation(HostContext& ctx, std::string_view name, const Json& args,
                        HostAnswer answer) noexcept {
    // Services get copies that share one "answered" mark, so a failure after
    // a service took its copy can still be reported, and never twice.
    auto answered = std::make_shared<bool>(false);
    // Declared outside the try so that both catch blocks can still answer through it.
    HostAnswer once;
    try {
        // Every copy shares answered, so only the first call, from any copy, reaches the caller's
        // answer; later calls are dropped.
        once = [answered, inner = std::move(answer)](Result<Json> result) {
            if (*answered) return;
            *answered = true;
            inner(std::move(result));
        };
        // Refusals also go through once, which keeps the answered-once rule.
        if (auto refusal = check_permission(name, args)) return once(fail(std::move(*refusal)));
        static const Json kNoArgs = Json::object();
        // find_operation cannot give null here, because check_permission just found a granted
        // entry under this name. The null-to-object swap repeats, because run receives the
        // original args.
        find_operation(name)->run(ctx, name, args.is_null() ? kNoArgs : args, once);
    } catch (const std::exception& e) {
        // If a service already answered before throwing, the shared mark drops this failure.
        answer_failure(once, std::string(": ") + e.what());
    } catch (...) {
        answer_failure(once, "");
    }
}

}  // namespace kvo::shell
