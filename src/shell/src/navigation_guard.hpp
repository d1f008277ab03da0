#pragma once
// Decides every navigation of the view explicitly (an undecided policy would
// let WebKit go ahead):
// - a frame navigation is allowed only to the addresses of navigation.hpp;
// - the top frame never leaves the page's origin: its main resource is
//   refused otherwise, and a load that starts elsewhere is stopped;
// - a new window is never opened; a link click meant for one, when the
//   opener's permission allows its address, goes to the system's handler.

#include "kvo/host/host_context.hpp"
#include "navigation.hpp"

namespace kvo::shell {

class NavigationGuard {
  public:
    // `home_url`: the page the window returns to if a foreign document ever
    // commits in the top frame.
    NavigationGuard(HostContext& host, NavigationRules rules, std::string home_url)
        : host_(host), rules_(std::move(rules)), home_url_(std::move(home_url)) {}
    ~NavigationGuard();
    NavigationGuard(const NavigationGuard&) = delete;
    NavigationGuard& operator=(const NavigationGuard&) = delete;

    // Connects to host.view; disconnects in the destructor.
    void attach();

  private:
    static int on_decide(WebKitWebView*, void* decision, int type, void* self) noexcept;
    static void on_load_changed(WebKitWebView*, int event, void* self) noexcept;
    bool decide(void* decision, int type);

    HostContext& host_;
    NavigationRules rules_;
    std::string home_url_;
    unsigned long decide_id_ = 0;
    unsigned long load_id_ = 0;
};

}  // namespace kvo::shell
