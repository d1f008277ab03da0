#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "page_events_stub.hpp"
#include "shell/host/permissions.hpp"
#include "shell/host/url_policy.hpp"
#include "shell/host_services.hpp"

namespace kvo::shell {
namespace {

struct Case {
    const char* op;
    const char* args;  // JSON text
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.op << " " << c.args;
}

class Allowed : public testing::TestWithParam<Case> {};
class Refused : public testing::TestWithParam<Case> {};

TEST_P(Allowed, PassesTheTable) {
    const auto refusal = check_permission(GetParam().op, Json::parse(GetParam().args));
    EXPECT_FALSE(refusal.has_value()) << *refusal;
}

TEST_P(Refused, IsRefusedWithAMessageNamingTheOperation) {
    const auto refusal = check_permission(GetParam().op, Json::parse(GetParam().args));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->starts_with("host operation not allowed: ")) << *refusal;
}

INSTANTIATE_TEST_SUITE_P(
    PermissionTable, Allowed,
    testing::Values(
        Case{"plugin:dialog|open", "{}"}, Case{"plugin:dialog|open", "null"},
        Case{"plugin:dialog|open", R"({"directory": true, "multiple": false, "title": "Pick"})"},
        Case{"plugin:dialog|open",
             R"({"multiple": true, "filters": [{"name": "Image", "extensions": ["png", "jpg"]}]})"},
        Case{"plugin:dialog|message", R"({"message": "Hola"})"},
        Case{"plugin:dialog|message", R"({"message": "x", "title": "t", "kind": "error"})"},
        Case{"plugin:dialog|ask", R"({"message": "¿Seguro?"})"},
        Case{"plugin:dialog|confirm", R"({"message": "ok?", "kind": "warning"})"},
        Case{"plugin:store|load", R"({"path": "settings.json"})"},
        Case{"plugin:store|get", R"({"path": "settings.json", "key": "rootDir"})"},
        Case{"plugin:store|set", R"({"path": "settings.json", "key": "rootDir", "value": "/x"})"},
        Case{"plugin:store|set", R"({"path": "settings.json", "key": "k", "value": null})"},
        Case{"plugin:store|set", R"({"path": "settings.json", "key": "k", "value": {"a": [1]}})"},
        Case{"plugin:store|has", R"({"path": "settings.json", "key": "k"})"},
        Case{"plugin:store|delete", R"({"path": "settings.json", "key": "k"})"},
        Case{"plugin:store|clear", R"({"path": "settings.json"})"},
        Case{"plugin:store|reset", R"({"path": "settings.json"})"},
        Case{"plugin:store|keys", R"({"path": "settings.json"})"},
        Case{"plugin:store|values", R"({"path": "settings.json"})"},
        Case{"plugin:store|entries", R"({"path": "settings.json"})"},
        Case{"plugin:store|length", R"({"path": "settings.json"})"},
        Case{"plugin:store|reload", R"({"path": "settings.json"})"},
        Case{"plugin:store|save", R"({"path": "settings.json"})"},
        Case{"plugin:opener|open_url", R"({"url": "https://example.com/a?b=c#d"})"},
        Case{"plugin:opener|open_url", R"({"url": "mailto:someone@example.com"})"},
        Case{"plugin:opener|open_url", R"({"url": "tel:+34600000000"})"},
        Case{"plugin:opener|reveal_item_in_dir", R"({"path": "/home/u/lib/assets/a.glb"})"},
        Case{"plugin:opener|reveal_item_in_dir", R"({"path": "-rf"})"},
        Case{"plugin:process|exit", "{}"}, Case{"plugin:process|exit", R"({"code": 3})"},
        Case{"plugin:process|restart", "null"},
        Case{"plugin:updater|check", "{}"},
        Case{"plugin:updater|download_and_install", R"({"version": "0.2.0"})"},
        Case{"plugin:shell|open", R"({"path": "https://example.com"})"},
        Case{"plugin:app|name", "null"}, Case{"plugin:app|version", "{}"},
        Case{"plugin:app|identifier", "{}"}));

INSTANTIATE_TEST_SUITE_P(
    UnknownNames, Refused,
    testing::Values(Case{"", "{}"}, Case{"__proto__", "{}"}, Case{"constructor", "{}"},
                    Case{"plugin:store|__proto__", "{}"}, Case{"plugin:fs|read_file", "{}"},
                    Case{"plugin:store|Get", R"({"path": "settings.json", "key": "k"})"},
                    Case{"PLUGIN:app|name", "{}"}, Case{"plugin:app|name ", "{}"},
                    Case{"plugin:app|name\n", "{}"}, Case{" plugin:app|name", "{}"},
                    Case{"plugin:store", "{}"}, Case{"plugin:window|close", "{}"},
                    Case{"plugin:shell|spawn", R"({"program": "sh"})"},
                    Case{"plugin:updater|install", "{}"}));

INSTANTIATE_TEST_SUITE_P(
    WrongArguments, Refused,
    testing::Values(
        Case{"plugin:app|name", "[]"}, Case{"plugin:app|name", "\"x\""},
        Case{"plugin:app|name", "1"}, Case{"plugin:dialog|open", R"({"directory": "yes"})"},
        Case{"plugin:dialog|open", R"({"multiple": 1})"},
        Case{"plugin:dialog|open", R"({"filters": "Image"})"},
        Case{"plugin:dialog|open", R"({"filters": [{"name": "Image", "extensions": "png"}]})"},
        Case{"plugin:dialog|open", R"({"filters": [{"name": "Image", "extensions": [""]}]})"},
        Case{"plugin:dialog|open", R"({"filters": [{"extensions": ["png"]}]})"},
        Case{"plugin:dialog|message", "{}"}, Case{"plugin:dialog|message", R"({"message": 5})"},
        Case{"plugin:dialog|message", R"({"message": "x", "kind": "fatal"})"},
        Case{"plugin:dialog|ask", R"({"message": ["x"]})"},
        Case{"plugin:store|get", R"({"path": 1, "key": "k"})"},
        Case{"plugin:store|get", R"({"path": "settings.json", "key": 5})"},
        Case{"plugin:store|get", R"({"path": "settings.json"})"},
        Case{"plugin:store|get", R"({"path": "settings.json", "key": "a\u0000b"})"},
        Case{"plugin:store|set", R"({"path": "settings.json", "key": "k"})"},
        Case{"plugin:store|load", "{}"},
        Case{"plugin:store|load", R"({"path": "../settings.json"})"},
        Case{"plugin:store|load", R"({"path": "a/settings.json"})"},
        Case{"plugin:store|load", R"({"path": "/etc/passwd"})"},
        Case{"plugin:store|save", R"({"path": ".."})"},
        Case{"plugin:store|save", R"({"path": "."})"}, Case{"plugin:store|save", R"({"path": ""})"},
        Case{"plugin:store|save", R"({"path": "a\\b"})"},
        Case{"plugin:opener|open_url", R"({"url": 42})"},
        Case{"plugin:opener|open_url", R"({"url": "https://example.com", "with": "firefox"})"},
        Case{"plugin:opener|reveal_item_in_dir", R"({"path": ""})"},
        Case{"plugin:opener|reveal_item_in_dir", R"({"path": ["/a"]})"},
        Case{"plugin:process|exit", R"({"code": "1"})"},
        Case{"plugin:process|exit", R"({"code": 1.5})"},
        Case{"plugin:process|exit", R"({"code": 10000000000})"},
        Case{"plugin:process|exit", R"({"code": 18446744073709551615})"},
        Case{"plugin:updater|download_and_install", "{}"},
        Case{"plugin:updater|download_and_install", R"({"version": 2})"}));

INSTANTIATE_TEST_SUITE_P(
    OutOfScope, Refused,
    testing::Values(Case{"plugin:opener|open_url", R"({"url": "file:///etc/passwd"})"},
                    Case{"plugin:opener|open_url", R"x({"url": "javascript:alert(1)"})x"},
                    Case{"plugin:opener|open_url", R"({"url": "https:evil"})"},
                    Case{"plugin:shell|open", R"({"path": "file:///bin/sh"})"},
                    Case{"plugin:shell|open", R"({"path": "/usr/bin/xterm"})"},
                    Case{"plugin:shell|open", R"({"path": "https://example.com", "with": "sh"})"},
                    Case{"plugin:shell|execute", "{}"},
                    Case{"plugin:shell|execute", R"({"program": "sh", "args": ["-c", "id"]})"},
                    Case{"plugin:shell|execute", R"({"program": ""})"}));

TEST(PermissionTable, RefusesAnOversizedPayload) {
    Json args = {
        {"path", "settings.json"}, {"key", "k"}, {"value", std::string(kMaxHostArgsBytes, 'x')}};
    EXPECT_TRUE(check_permission("plugin:store|set", args).has_value());
    args["value"] = std::string(1000, 'x');
    EXPECT_FALSE(check_permission("plugin:store|set", args).has_value());
}

TEST(PermissionTable, NoGrantedNameSurvivesAChangeOfCase) {
    for (std::string_view op : granted_operations()) {
        std::string upper(op);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        EXPECT_TRUE(check_permission(upper, Json::object()).has_value()) << upper;
    }
}

TEST(PermissionTable, AnEmptyAllowListAllowsNothing) {
    EXPECT_FALSE(program_allowed("sh", {}));
    EXPECT_FALSE(program_allowed("", {}));
    EXPECT_FALSE(url_in_allow_list("https://example.com", {}));
    constexpr std::string_view only_empty[] = {""};
    EXPECT_FALSE(program_allowed("", only_empty));
    constexpr std::string_view listed[] = {"kvo-helper"};
    EXPECT_TRUE(program_allowed("kvo-helper", listed));
}

// The host entry point refuses on its own too, answers once, and does the
// harmless operations without a display.
struct Replies {
    std::vector<std::pair<bool, Json>> got;
    HostReply reply() {
        return [this](bool ok, Json v) { got.emplace_back(ok, std::move(v)); };
    }
};

TEST(RunHostOperation, RefusesWhatTheTableRefusesAndAnswersOnce) {
    HostContext ctx;
    ctx.data_dir = testing::TempDir() + "kvo-host-refuse";
    Replies r;
    run_host_operation(ctx, "plugin:store|save", Json{{"path", "../escape.json"}}, r.reply());
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_FALSE(r.got[0].first);
    EXPECT_TRUE(r.got[0].second.get<std::string>().starts_with("host operation not allowed"));
    EXPECT_FALSE(std::filesystem::exists(testing::TempDir() + "escape.json"));
}

TEST(RunHostOperation, AnswersTheIdentity) {
    HostContext ctx;
    Replies r;
    run_host_operation(ctx, "plugin:app|name", nullptr, r.reply());
    run_host_operation(ctx, "plugin:app|version", Json::object(), r.reply());
    run_host_operation(ctx, "plugin:app|identifier", Json::object(), r.reply());
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].second, "KVO");
    EXPECT_EQ(r.got[1].second, "0.1.7");
    EXPECT_EQ(r.got[2].second, "com.brackwell.kvo");
}

TEST(RunHostOperation, StoreChangesReachThePageAsEvents) {
    HostContext ctx;
    ctx.data_dir = testing::TempDir() + "kvo-host-events";
    std::filesystem::remove_all(ctx.data_dir);
    recorded_events().clear();
    Replies r;
    const Json set = {{"path", "settings.json"}, {"key", "rootDir"}, {"value", "/home/u/Lib"}};
    run_host_operation(ctx, "plugin:store|set", set, r.reply());
    run_host_operation(ctx, "plugin:store|save", Json{{"path", "settings.json"}}, r.reply());
    run_host_operation(ctx, "plugin:store|delete",
                       Json{{"path", "settings.json"}, {"key", "rootDir"}}, r.reply());
    // The save answers from the main loop once the writer thread is done.
    for (int i = 0; r.got.size() < 3 && i < 1000; ++i) g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(r.got.size(), 3u);
    for (auto& [ok, value] : r.got) EXPECT_TRUE(ok) << value;
    ASSERT_EQ(recorded_events().size(), 2u);
    EXPECT_EQ(recorded_events()[0].name, "kvo:store-changed");
    EXPECT_EQ(recorded_events()[0].detail,
              (Json{{"path", "settings.json"}, {"key", "rootDir"}, {"value", "/home/u/Lib"}}));
    EXPECT_EQ(recorded_events()[1].detail,
              (Json{{"path", "settings.json"}, {"key", "rootDir"}, {"value", nullptr}}));
    EXPECT_TRUE(std::filesystem::exists(ctx.data_dir + "/settings.json"));
}

}  // namespace
}  // namespace kvo::shell
