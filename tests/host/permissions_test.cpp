/*
 * Checks the permission table that stands between page calls and host operations, along with the
 * host entry point built on it. The parameterized suites feed check_permission an operation name
 * and JSON arguments. An Allowed case must get no refusal. A Refused case must get a message with
 * a fixed prefix. Other tests cover the payload size limit, exact-case names, empty allow lists,
 * and how names are split between the host and the backend's dispatcher. The Host helper wraps a
 * HostContext whose event sink and answer callback record into vectors, so run_host_operation can
 * be checked end to end, including a save that answers later from the GLib main loop.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "kvo/config/identity.hpp"
#include "kvo/host/host_operations.hpp"
#include "url_policy.hpp"

namespace kvo::shell {
namespace {

// The arguments are kept as JSON text and parsed inside the test, so shapes such as "null", arrays
// or bare strings can be written literally in the tables.
struct Case {
    const char* op;
    const char* args;  // JSON text
};

// Lets gtest print the operation and its arguments when a parameterized case fails, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.op << " " << c.args;
}

// Both fixtures share the Case type: Allowed expects no refusal, and Refused expects a message.
class Allowed : public testing::TestWithParam<Case> {};
class Refused : public testing::TestWithParam<Case> {};

TEST_P(Allowed, PassesTheTable) {
    // check_permission returns an optional message, and an empty optional means the call may go
    // ahead.
    const auto refusal = check_permission(GetParam().op, Json::parse(GetParam().args));
    EXPECT_FALSE(refusal.has_value()) << *refusal;
}

TEST_P(Refused, IsRefusedWithAMessageNamingTheOperation) {
    const auto refusal = check_permission(GetParam().op, Json::parse(GetParam().args));
    ASSERT_TRUE(refusal.has_value());
    // Only the prefix is fixed, so the rest of the message may go on to name the operation or the
    // field.
    EXPECT_TRUE(refusal->starts_with("host operation not allowed: ")) << *refusal;
}

// Every name here is granted by the table with arguments of an accepted shape; "null" and "{}"
// both pass for operations with no required field, and revealFile accepts "-rf", so its path is
// checked for shape, not content.
INSTANTIATE_TEST_SUITE_P(
    PermissionTable, Allowed,
    testing::Values(
        Case{"dialog.open", "{}"}, Case{"dialog.open", "null"},
        Case{"dialog.open", R"({"directory": true, "multiple": false, "title": "Pick"})"},
        Case{"dialog.open",
             R"({"multiple": true, "filters": [{"name": "Image", "extensions": ["png", "jpg"]}]})"},
        Case{"dialog.message", R"({"message": "Hola"})"},
        Case{"dialog.message", R"({"message": "x", "title": "t", "kind": "error"})"},
        Case{"dialog.ask", R"({"message": "¿Seguro?"})"},
        Case{"dialog.confirm", R"({"message": "ok?", "kind": "warning"})"},
        Case{"settings.load", R"({"path": "settings.json"})"},
        Case{"settings.get", R"({"path": "settings.json", "key": "rootDir"})"},
        Case{"settings.set", R"({"path": "settings.json", "key": "rootDir", "value": "/x"})"},
        Case{"settings.set", R"({"path": "settings.json", "key": "k", "value": null})"},
        Case{"settings.set", R"({"path": "settings.json", "key": "k", "value": {"a": [1]}})"},
        Case{"settings.has", R"({"path": "settings.json", "key": "k"})"},
        Case{"settings.delete", R"({"path": "settings.json", "key": "k"})"},
        Case{"settings.clear", R"({"path": "settings.json"})"},
        Case{"settings.reset", R"({"path": "settings.json"})"},
        Case{"settings.keys", R"({"path": "settings.json"})"},
        Case{"settings.values", R"({"path": "settings.json"})"},
        Case{"settings.entries", R"({"path": "settings.json"})"},
        Case{"settings.length", R"({"path": "settings.json"})"},
        Case{"settings.reload", R"({"path": "settings.json"})"},
        Case{"settings.save", R"({"path": "settings.json"})"},
        Case{"opener.openUrl", R"({"url": "https://example.com/a?b=c#d"})"},
        Case{"opener.openUrl", R"({"url": "mailto:someone@example.com"})"},
        Case{"opener.openUrl", R"({"url": "tel:+34600000000"})"},
        Case{"opener.revealFile", R"({"path": "/home/u/lib/assets/a.glb"})"},
        Case{"opener.revealFile", R"({"path": "-rf"})"}, Case{"process.exit", "{}"},
        Case{"process.exit", R"({"code": 3})"}, Case{"process.restart", "null"},
        Case{"updater.check", "{}"},
        Case{"updater.downloadAndInstall", R"({"version": "0.2.0"})"},
        Case{"externalProcess.open", R"({"path": "https://example.com"})"},
        Case{"app.name", "null"}, Case{"app.version", "{}"}, Case{"app.identifier", "{}"}));

// Names are matched exactly: a change of case, a space or newline at either end, a bare service
// name, prototype-like names and unlisted operations of known services are all refused.
INSTANTIATE_TEST_SUITE_P(
    UnknownNames, Refused,
    testing::Values(Case{"", "{}"}, Case{"__proto__", "{}"}, Case{"constructor", "{}"},
                    Case{"settings.__proto__", "{}"}, Case{"fs.readFile", "{}"},
                    Case{"settings.Get", R"({"path": "settings.json", "key": "k"})"},
                    Case{"APP.name", "{}"}, Case{"app.name ", "{}"}, Case{"app.name\n", "{}"},
                    Case{" app.name", "{}"}, Case{"settings", "{}"}, Case{"window.close", "{}"},
                    Case{"externalProcess.spawn", R"({"program": "sh"})"},
                    Case{"updater.installNow", "{}"}));

// Arguments of the wrong JSON kind, missing required fields, a kind outside the set, an empty
// extension, a key holding NUL, a store path that is not a plain file name, an extra "with" field,
// and exit codes that are not integers in range are all refused; 10000000000 is beyond 32 bits and
// 18446744073709551615 is 2^64 − 1.
INSTANTIATE_TEST_SUITE_P(
    WrongArguments, Refused,
    testing::Values(
        Case{"app.name", "[]"}, Case{"app.name", "\"x\""}, Case{"app.name", "1"},
        Case{"dialog.open", R"({"directory": "yes"})"}, Case{"dialog.open", R"({"multiple": 1})"},
        Case{"dialog.open", R"({"filters": "Image"})"},
        Case{"dialog.open", R"({"filters": [{"name": "Image", "extensions": "png"}]})"},
        Case{"dialog.open", R"({"filters": [{"name": "Image", "extensions": [""]}]})"},
        Case{"dialog.open", R"({"filters": [{"extensions": ["png"]}]})"},
        Case{"dialog.message", "{}"}, Case{"dialog.message", R"({"message": 5})"},
        Case{"dialog.message", R"({"message": "x", "kind": "fatal"})"},
        Case{"dialog.ask", R"({"message": ["x"]})"},
        Case{"settings.get", R"({"path": 1, "key": "k"})"},
        Case{"settings.get", R"({"path": "settings.json", "key": 5})"},
        Case{"settings.get", R"({"path": "settings.json"})"},
        Case{"settings.get", R"({"path": "settings.json", "key": "a\u0000b"})"},
        Case{"settings.set", R"({"path": "settings.json", "key": "k"})"},
        Case{"settings.load", "{}"}, Case{"settings.load", R"({"path": "../settings.json"})"},
        Case{"settings.load", R"({"path": "a/settings.json"})"},
        Case{"settings.load", R"({"path": "/etc/passwd"})"},
        Case{"settings.save", R"({"path": ".."})"}, Case{"settings.save", R"({"path": "."})"},
        Case{"settings.save", R"({"path": ""})"}, Case{"settings.save", R"({"path": "a\\b"})"},
        Case{"opener.openUrl", R"({"url": 42})"},
        Case{"opener.openUrl", R"({"url": "https://example.com", "with": "firefox"})"},
        Case{"opener.revealFile", R"({"path": ""})"},
        Case{"opener.revealFile", R"({"path": ["/a"]})"}, Case{"process.exit", R"({"code": "1"})"},
        Case{"process.exit", R"({"code": 1.5})"}, Case{"process.exit", R"({"code": 10000000000})"},
        Case{"process.exit", R"({"code": 18446744073709551615})"},
        Case{"updater.downloadAndInstall", "{}"},
        Case{"updater.downloadAndInstall", R"({"version": 2})"}));

// The raw string delimiter x is needed for the javascript case because its text contains )" and
// that would end a plain R"( literal; execute is refused whatever its arguments, and open is
// refused for file URLs, bare program paths and a "with" field.
INSTANTIATE_TEST_SUITE_P(
    OutOfScope, Refused,
    testing::Values(Case{"opener.openUrl", R"({"url": "file:///etc/passwd"})"},
                    Case{"opener.openUrl", R"x({"url": "javascript:alert(1)"})x"},
                    Case{"opener.openUrl", R"({"url": "https:evil"})"},
                    Case{"externalProcess.open", R"({"path": "file:///bin/sh"})"},
                    Case{"externalProcess.open", R"({"path": "/usr/bin/xterm"})"},
                    Case{"externalProcess.open",
                         R"({"path": "https://example.com", "with": "sh"})"},
                    Case{"externalProcess.execute", "{}"},
                    Case{"externalProcess.execute", R"({"program": "sh", "args": ["-c", "id"]})"},
                    Case{"externalProcess.execute", R"({"program": ""})"}));

TEST(PermissionTable, RefusesAnOversizedPayload) {
    // A value of kMaxHostArgsBytes characters alone, plus the other fields and the JSON quoting,
    // goes past the limit, while 1000 characters stays under it.
    Json args = {
        {"path", "settings.json"}, {"key", "k"}, {"value", std::string(kMaxHostArgsBytes, 'x')}};
    EXPECT_TRUE(check_permission("settings.set", args).has_value());
    args["value"] = std::string(1000, 'x');
    EXPECT_FALSE(check_permission("settings.set", args).has_value());
}

// Every granted name is tried in upper case, so no name is matched without regard to case.
TEST(PermissionTable, NoGrantedNameSurvivesAChangeOfCase) {
    for (const HostOperation& op : host_operations()) {
        std::string upper(op.name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        EXPECT_TRUE(check_permission(upper, Json::object()).has_value()) << upper;
    }
}

// An empty list allows nothing, a list holding only "" does not let the empty program through, and
// a listed name matches exactly.
TEST(PermissionTable, AnEmptyAllowListAllowsNothing) {
    EXPECT_FALSE(program_allowed("sh", {}));
    EXPECT_FALSE(program_allowed("", {}));
    EXPECT_FALSE(url_in_allow_list("https://example.com", {}));
    constexpr std::string_view only_empty[] = {""};
    EXPECT_FALSE(program_allowed("", only_empty));
    constexpr std::string_view listed[] = {"kvo-helper"};
    EXPECT_TRUE(program_allowed("kvo-helper", listed));
}

// Which names go to the host and which to the backend's dispatcher: a name
// is a host operation's when its service is one of the table's.
TEST(PermissionTable, TellsHostOperationsFromBackendCommands) {
    // Any name whose service is one of the table's counts, even an operation that isn't granted
    // such as "app.x.y"; names with no dot, a leading dot, a bare service, a different case or an
    // unknown service go to the backend.
    for (const HostOperation& op : host_operations()) EXPECT_TRUE(is_host_operation_name(op.name));
    for (const char* name : {"dialog.nothing", "settings.", "app.x.y"})
        EXPECT_TRUE(is_host_operation_name(name)) << name;
    for (const char* name : {"catalog_health", "list_catalog_assets", "", ".", ".open", "dialog",
                             "Dialog.open", "fs.readFile"})
        EXPECT_FALSE(is_host_operation_name(name)) << name;
}

// The host entry point refuses on its own too, answers once, and does the
// harmless operations without a display. Page events are recorded.
struct Host {
    // Mirrors RecordedEvent so each Host keeps its own events instead of the shared stub list.
    struct Event {
        std::string name;
        Json detail;
    };
    // Each page event this context emitted, in order.
    std::vector<Event> events;
    // Each answer the operation handed back; tests count them to check that every call answers
    // exactly once.
    std::vector<Result<Json>> got;
    // ctx is declared after events and got, so both already exist when its constructor takes the
    // sink that writes into events.
    HostContext ctx;

    // The sink captures this, so a Host must stay where it was built and must not be copied or
    // moved.
    explicit Host(std::string data_dir)
        : ctx(std::move(data_dir), [this](std::string_view name, const Json& detail) {
              events.push_back({std::string(name), detail});
          }) {}
    // Each call returns a fresh callback that appends its result to got.
    HostAnswer answer() {
        return [this](Result<Json> r) { got.push_back(std::move(r)); };
    }
    void run(std::string_view op, const Json& args) { run_host_operation(ctx, op, args, answer()); }
};

TEST(RunHostOperation, RefusesWhatTheTableRefusesAndAnswersOnce) {
    Host host(testing::TempDir() + "kvo-host-refuse");
    // The "../" path would lead out of the data folder, so the table refuses it before any store
    // is touched.
    host.run("settings.save", Json{{"path", "../escape.json"}});
    ASSERT_EQ(host.got.size(), 1u);
    ASSERT_FALSE(host.got[0].has_value());
    EXPECT_TRUE(host.got[0].error().message.starts_with("host operation not allowed"));
    // Had "../" been followed from the data folder "kvo-host-refuse", the file would have landed
    // at TempDir/escape.json.
    EXPECT_FALSE(std::filesystem::exists(testing::TempDir() + "escape.json"));
}

TEST(RunHostOperation, AnswersTheIdentity) {
    Host host(testing::TempDir() + "kvo-host-identity");
    // Both null and an empty object are accepted as "no arguments".
    host.run("app.name", nullptr);
    host.run("app.version", Json::object());
    host.run("app.identifier", Json::object());
    ASSERT_EQ(host.got.size(), 3u);
    EXPECT_EQ(host.got[0], Json("KVO"));
    // The version answer must equal the configured constant, not a literal in the test.
    EXPECT_EQ(host.got[1], Json(config::kVersion));
    EXPECT_EQ(host.got[2], Json("com.brackwell.kvo"));
}

// Two contexts keep two sets of stores: each context owns its own.
TEST(RunHostOperation, EachContextOwnsItsStores) {
    // Only b's folder is cleared, so a settings.json left over from an earlier run cannot hand b
    // the key and hide a shared store.
    std::filesystem::remove_all(testing::TempDir() + "kvo-host-b");
    Host a(testing::TempDir() + "kvo-host-a");
    Host b(testing::TempDir() + "kvo-host-b");
    a.run("settings.set", Json{{"path", "settings.json"}, {"key", "k"}, {"value", 1}});
    b.run("settings.get", Json{{"path", "settings.json"}, {"key", "k"}});
    ASSERT_EQ(b.got.size(), 1u);
    // A missing key reads as JSON null, which shows a's unsaved set stayed in a's own store.
    EXPECT_EQ(b.got[0], Json());
    // Only the context that changed a value emits an event.
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_TRUE(b.events.empty());
}

TEST(RunHostOperation, StoreChangesReachThePageAsEvents) {
    const std::string dir = testing::TempDir() + "kvo-host-events";
    std::filesystem::remove_all(dir);
    Host host(dir);
    const Json set = {{"path", "settings.json"}, {"key", "rootDir"}, {"value", "/home/u/Lib"}};
    // Set, save and delete give three answers but only two events, so saving emits no
    // store-changed event.
    host.run("settings.set", set);
    host.run("settings.save", Json{{"path", "settings.json"}});
    host.run("settings.delete", Json{{"path", "settings.json"}, {"key", "rootDir"}});
    // The save answers from the main loop once the writer thread is done.
    for (int i = 0; host.got.size() < 3 && i < 1000; ++i) g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(host.got.size(), 3u);
    for (auto& result : host.got) EXPECT_TRUE(result) << result.error().message;
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].name, "kvo:store-changed");
    EXPECT_EQ(host.events[0].detail,
              (Json{{"path", "settings.json"}, {"key", "rootDir"}, {"value", "/home/u/Lib"}}));
    // A deletion reaches the page as the same event with a null value.
    EXPECT_EQ(host.events[1].detail,
              (Json{{"path", "settings.json"}, {"key", "rootDir"}, {"value", nullptr}}));
    // The save wrote the file directly inside the context's data folder.
    EXPECT_TRUE(std::filesystem::exists(dir + "/settings.json"));
}

}  // namespace
}  // namespace kvo::shell
