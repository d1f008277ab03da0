/*
 * Opens allowed addresses with the desktop's default handler, and shows a file in a file manager.
 * reveal_item_in_dir packs the reply and two URIs into a heap Reveal, which is passed as callback
 * data first to fetch the session bus and then to a FileManager1 ShowItems call. If either step
 * fails, the parent folder is opened with the default handler instead. Every reply goes through
 * safe_reply, which swallows exceptions thrown by the answer.
 */
#include "opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "kvo/host/gobject_ptr.hpp"
#include "url_policy.hpp"

namespace kvo::shell {
namespace {

// Limits the ShowItems call to five seconds, after which it fails and the folder fallback runs.
constexpr int kDbusTimeoutMs = 5000;

void safe_reply(HostAnswer& reply, Result<Json> result) noexcept {
    try {
        reply(std::move(result));
    } catch (...) {
    }
}

struct Reveal {
    HostAnswer reply;
    std::string uri;
    std::string folder_uri;
};

void reveal_folder_fallback(std::unique_ptr<Reveal> reveal) noexcept {
    GError* raw = nullptr;
    const gboolean ok =
        g_app_info_launch_default_for_uri(reveal->folder_uri.c_str(), nullptr, &raw);
    // Wrapped so the error is freed on every path. Its message is read only after a failed launch,
    // when GLib has set it.
    GErrorPtr error(raw);
    if (ok)
        safe_reply(reveal->reply, Json());
    else
        safe_reply(reveal->reply, fail(std::string("cannot reveal the file: ") + error->message));
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    // Takes back ownership, so the Reveal is freed on every path out of this callback.
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* raw = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (answer) {
        g_variant_unref(answer);
        safe_reply(reveal->reply, Json());
        return;
    }
    // A failed call, for example when no service answers on that name, falls back to opening the
    // folder.
    reveal_folder_fallback(std::move(reveal));
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw);
    GErrorPtr error(raw);
    if (!bus) {
        reveal_folder_fallback(std::move(reveal));
        return;
    }
    const char* uris[] = {reveal->uri.c_str(), nullptr};
    // The arguments are the list of item URIs and an empty startup id.
    GVariant* params = g_variant_new("(^ass)", uris, "");
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", params, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, on_show_items,
                           reveal.release());
    g_object_unref(bus);
}

}  // namespace

void open_url(const std::string& url, HostAnswer answer) {
    // Checks the allow list again at run time, so a caller that skipped check_permission is still
    // refused.
    if (!url_in_allow_list(url, opener_url_patterns())) {
        safe_reply(answer,
                   fail("host operation not allowed: opener.openUrl: the URL is not allowed"));
        return;
    }
    GError* raw = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (ok)
        safe_reply(answer, Json());
    else
        safe_reply(answer, fail(std::string("cannot open the URL: ") + error->message));
}

void reveal_item_in_dir(const std::string& path, HostAnswer answer) {
    // g_file_new_for_path makes a relative name absolute against the working
    // folder and never reads it as an option or a URI.
    GFile* file = g_file_new_for_path(path.c_str());
    if (!g_file_query_exists(file, nullptr)) {
        g_object_unref(file);
        safe_reply(answer, fail("cannot reveal the file: no such file: " + path));
        return;
    }
    auto reveal = std::make_unique<Reveal>();
    reveal->reply = std::move(answer);
    char* uri = g_file_get_uri(file);
    reveal->uri = uri;
    g_free(uri);
    GFile* parent = g_file_get_parent(file);
    // A file with no parent, such as the root, falls back to its own URI.
    char* folder = g_file_get_uri(parent ? parent : file);
    reveal->folder_uri = folder;
    g_free(folder);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, reveal.release());
}

}  // namespace kvo::shell
