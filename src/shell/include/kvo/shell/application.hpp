#pragma once
// The shell: the GTK application, its one window with the web view, the
// bridge, the page's scheme and the local-file server.
//
// run() drives the GTK main loop. When the loop is ready it opens the
// window on the page and then calls the setup hook, before the page's
// first call can be handled. It returns the process's exit status: 0 when
// the window was closed, 101 when start-up failed after the loop began.

#include <functional>
#include <memory>
#include <string_view>

#include "kvo/config/app_context.hpp"
#include "kvo/base/result.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::shell {

struct ShellOptions {
    bool automation = false;  // WebDriver may drive the window
};

using SetupHook = std::function<Result<std::shared_ptr<server::AppState>>()>;

int run(const config::AppContext& context, ShellOptions options, SetupHook setup,
        const char* argv0);

}  // namespace kvo::shell
