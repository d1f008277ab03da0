#pragma once
// What every host operation receives: the window and view it may use, the
// way to send the page an event, and the services' state that lives as long
// as the window (the settings stores).
//
// Threading: everything here runs on the GTK main thread.

#include <functional>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"
#include "kvo/host/settings_store.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kvo::shell {

// Answers one host operation exactly once: its JSON result, or the refusal
// or failure message.
using HostAnswer = std::function<void(Result<Json>)>;

// Dispatches a CustomEvent named `name` with `detail` on the page's window.
using PageEvents = std::function<void(std::string_view name, const Json& detail)>;

class HostContext {
  public:
    // `data_dir`: the per-user data folder (…/com.brackwell.kvo) that holds
    // the settings stores. `page_events`: how events reach the page; the
    // shell passes the bridge's, a test records them.
    HostContext(std::string data_dir, PageEvents page_events);
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    GtkWindow* window = nullptr;  // parent of dialogs; null before and after the window
    WebKitWebView* view = nullptr;

    void emit_page_event(std::string_view name, const Json& detail) const;
    SettingsStores& settings() noexcept { return settings_; }

  private:
    PageEvents page_events_;
    SettingsStores settings_;
};

}  // namespace kvo::shell
