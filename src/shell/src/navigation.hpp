#pragma once
// Which addresses the window's frames may show. Every address is parsed and
// compared by its parts (scheme, user info, host, port, path), never by
// string prefix: "kvo://localhost.evil/" and "kvo://localhost@evil/" are
// other origins.
//
// Any frame may show the page's own origin, about:srcdoc, the built-in PDF
// viewer and the local-file server's URLs (previews in iframes). The top
// frame may show only the page's own origin.

#include <string>
#include <string_view>

#include "kvo/config/origin.hpp"

namespace kvo::shell {

struct NavigationRules {
    config::Origin page;
    int file_server_port = -1;      // -1 until the server listens
    std::string file_server_token;  // first path segment of local-file URLs
};

bool is_page_origin(std::string_view uri, const config::Origin& page);
bool is_local_file_url(std::string_view uri, const NavigationRules& rules);

// A navigation in some frame (the engine does not say which).
bool frame_may_navigate(std::string_view uri, const NavigationRules& rules);

// The document committed in the top frame.
bool top_frame_may_show(std::string_view uri, const NavigationRules& rules);

}  // namespace kvo::shell
