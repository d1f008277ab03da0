// The permission table. Lookup is by exact name (no case folding, no
// prototype chain: "__proto__" is just an unknown name), and every granted
// operation checks its arguments' types and scope before it may run.
#include "shell/host/permissions.hpp"

#include <array>
#include <limits>

#include "shell/host/url_policy.hpp"
#include "shell/host_services.hpp"

namespace kvo::shell {
namespace {

using Refusal = std::optional<std::string>;
using Check = Refusal (*)(const Json& args);

// Returns a pointer to the member named `key` inside `args`, or null when that member is absent.
const Json* member(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// Both a missing member and a JSON null pass, so an optional argument may be left out either way.
// Any other value must satisfy the predicate; for example, &Json::is_boolean refuses "multiple":
// "yes".
Refusal optional_of(const Json& args, std::string_view key, bool (Json::*is)() const noexcept) {
    const Json* v = member(args, key);
    if (v && !v->is_null() && !(v->*is)()) return "`" + std::string(key) + "` has the wrong type";
    return std::nullopt;
}

// Refuses a member that is missing, null or not a string, and also a string holding a NUL
// character, even though JSON allows one.
Refusal required_string(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    if (!v || !v->is_string()) return "`" + std::string(key) + "` must be a string";
    if (v->get_ref<const std::string&>().find('\0') != std::string::npos)
        return "`" + std::string(key) + "` contains a NUL character";
    return std::nullopt;
}

// Returns the first refusal from the wrapped check and carries on otherwise. The do-while keeps
// the macro a single statement after an if.
#define KVO_CHECK(expr)                     \
    do {                                    \
        if (Refusal r_ = (expr)) return r_; \
    } while (0)

Refusal no_args(const Json&) {
    return std::nullopt;
}

// Types are checked first. Filter contents are walked only when `filters` is an array, since null
// passes optional_of. So {"name": "Images", "extensions": [""]} is refused, while an empty
// extensions list passes.
Refusal dialog_open(const Json& a) {
    KVO_CHECK(optional_of(a, "directory", &Json::is_boolean));
    KVO_CHECK(optional_of(a, "multiple", &Json::is_boolean));
    KVO_CHECK(optional_of(a, "title", &Json::is_string));
    KVO_CHECK(optional_of(a, "defaultPath", &Json::is_string));
    KVO_CHECK(optional_of(a, "filters", &Json::is_array));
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

// Shared by the message, ask and confirm grants. The value "Warning" is refused, since a `kind`
// string must match one of the three names exactly.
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
    if (!is_plain_store_name(a["path"].get_ref<const std::string&>()))
        return "`path` must be a plain file name";
    return std::nullopt;
}

// Checks the path first, then a string `key`; the first refusal found is the one reported.
Refusal store_key(const Json& a) {
    KVO_CHECK(store_path(a));
    return required_string(a, "key");
}

// `value` only has to be present: any JSON value is accepted, null included.
Refusal store_set(const Json& a) {
    KVO_CHECK(store_key(a));
    if (!member(a, "value")) return "`value` is missing";
    return std::nullopt;
}

Refusal opener_open_url(const Json& a) {
    KVO_CHECK(required_string(a, "url"));
    // Choosing the program is not part of the grant: the system's default
    // handler opens the address.
    if (const Json* with = member(a, "with"); with && !with->is_null())
        return "`with` is not allowed";
    // The address must match one of opener_url_patterns() as url_in_allow_list judges it.
    if (!url_in_allow_list(a["url"].get_ref<const std::string&>(), opener_url_patterns()))
        return "the URL is not allowed";
    return std::nullopt;
}

// Only the type is checked here and the path must not be empty.
Refusal opener_reveal(const Json& a) {
    KVO_CHECK(required_string(a, "path"));
    if (a["path"].get_ref<const std::string&>().empty()) return "`path` is empty";
    return std::nullopt;
}

// A missing or null `code` passes. Unsigned numbers are compared as unsigned before the signed
// test, so 4294967296 is refused and -1 passes.
Refusal process_exit(const Json& a) {
    const Json* code = member(a, "code");
    if (!code || code->is_null()) return std::nullopt;
    if (!code->is_number_integer()) return "`code` must be an integer";
    const auto v = code->get<long long>();
    if (code->is_number_unsigned() &&
        code->get<unsigned long long>() > std::numeric_limits<int>::max())
        return "`code` is out of range";
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return "`code` is out of range";
    return std::nullopt;
}

Refusal shell_open(const Json& a) {
    KVO_CHECK(required_string(a, "path"));
    if (const Json* with = member(a, "with"); with && !with->is_null())
        return "`with` is not allowed";
    if (!matches_external_open_pattern(a["path"].get_ref<const std::string&>()))
        return "the address does not match the allowed pattern";
    return std::nullopt;
}

// No program is listed, so running one is always refused.
constexpr std::array<std::string_view, 0> kAllowedPrograms{};

// A missing or non-string `program` becomes the empty name, which program_allowed never matches.
// With kAllowedPrograms empty, every request is refused.
Refusal shell_execute(const Json& a) {
    const Json* program = member(a, "program");
    const std::string name = program && program->is_string() ? program->get<std::string>() : "";
    if (!program_allowed(name, kAllowedPrograms)) return "no program may be run";
    return std::nullopt;
}

// Only the type is checked here; matching the last offered version is left to the updater service.
Refusal updater_install(const Json& a) {
    return required_string(a, "version");
}

struct Grant {
    std::string_view op;
    Check check;
};

// Each name appears once. Ask and confirm share the message check, and the store operations share
// the path and key checks.
constexpr std::array kGrants = {
    Grant{"plugin:dialog|open", dialog_open},
    Grant{"plugin:dialog|message", dialog_message},
    Grant{"plugin:dialog|ask", dialog_message},
    Grant{"plugin:dialog|confirm", dialog_message},
    Grant{"plugin:store|load", store_path},
    Grant{"plugin:store|get", store_key},
    Grant{"plugin:store|set", store_set},
    Grant{"plugin:store|has", store_key},
    Grant{"plugin:store|delete", store_key},
    Grant{"plugin:store|clear", store_path},
    Grant{"plugin:store|reset", store_path},
    Grant{"plugin:store|keys", store_path},
    Grant{"plugin:store|values", store_path},
    Grant{"plugin:store|entries", store_path},
    Grant{"plugin:store|length", store_path},
    Grant{"plugin:store|reload", store_path},
    Grant{"plugin:store|save", store_path},
    Grant{"plugin:opener|open_url", opener_open_url},
    Grant{"plugin:opener|reveal_item_in_dir", opener_reveal},
    Grant{"plugin:updater|check", no_args},
    Grant{"plugin:updater|download_and_install", updater_install},
    Grant{"plugin:process|exit", process_exit},
    Grant{"plugin:process|restart", no_args},
    Grant{"plugin:shell|open", shell_open},
    Grant{"plugin:shell|execute", shell_execute},
    Grant{"plugin:app|name", no_args},
    Grant{"plugin:app|version", no_args},
    Grant{"plugin:app|identifier", no_args},
};

// Built at compile time from kGrants, in the same order, so granted_operations() returns a span
// over static storage.
constexpr auto kGrantNames = [] {
    std::array<std::string_view, kGrants.size()> names{};
    for (std::size_t i = 0; i < kGrants.size(); ++i) names[i] = kGrants[i].op;
    return names;
}();

// For an operation name of 200 characters, the message shows its first 120 bytes followed by "…";
// a reason, when given, follows a colon.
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

}  // namespace

std::span<const std::string_view> granted_operations() {
    return kGrantNames;
}

// Empty entries never match, so an empty program name is never allowed.
bool program_allowed(std::string_view program, std::span<const std::string_view> allowed) {
    for (std::string_view p : allowed)
        if (!p.empty() && p == program) return true;
    return false;
}

// An unknown name is refused with no reason attached. After that, the arguments must be null or an
// object and must fit in kMaxHostArgsBytes as compact JSON. Only then does the row's own check
// run.
std::optional<std::string> check_permission(std::string_view op, const Json& args) {
    const Grant* grant = nullptr;
    for (const Grant& g : kGrants)
        if (g.op == op) grant = &g;
    if (!grant) return refusal(op);

    if (!args.is_null() && !args.is_object()) return refusal(op, "arguments must be an object");
    std::size_t size = 0;
    try {
        // The replace handler turns invalid UTF-8 into replacement characters instead of throwing;
        // anything else thrown becomes a refusal.
        size = args.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    } catch (...) {
        return refusal(op, "arguments cannot be read");
    }
    if (size > kMaxHostArgsBytes) return refusal(op, "arguments too large");

    // Null arguments are checked as an empty object, so each check can look up members without
    // testing for null.
    static const Json kNoArgs = Json::object();
    if (Refusal reason = grant->check(args.is_null() ? kNoArgs : args)) return refusal(op, *reason);
    return std::nullopt;
}

}  // namespace kvo::shell
