#pragma once
// The application context: everything the shell needs to know before it
// opens the window. Built once at start (on a thread of its own, see main)
// and read-only afterwards.

#include <span>
#include <string>

#include "kvo/config/embedded_files.hpp"
#include "kvo/config/origin.hpp"
#include "kvo/config/window_config.hpp"
#include "kvo/base/result.hpp"

namespace kvo::config {

struct AppContext {
    WindowConfig window;
    Origin page_origin;
    std::string start_url;  // the page the window opens on
    // The local-file scope "$HOME/**": `home` is $HOME as given, used for the
    // lexical check; the shell resolves links against it when serving.
    std::string home;
    std::string data_dir;  // $XDG_DATA_HOME/<identifier>
    std::span<const EmbeddedFile> files;
};

// `files`: the page's table (kvo::web::page_files() in the program). Fails
// when the page's entry is missing from it (a broken build) or when the home
// folder cannot be determined.
[[nodiscard]] Result<AppContext> build_app_context(std::span<const EmbeddedFile> files);

}  // namespace kvo::config
