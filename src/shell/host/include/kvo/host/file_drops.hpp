#pragma once
// File drops onto the web view.
//
// WebKit's DOM drop gives the page no file paths, so the shell takes the
// dropped URIs from GTK's drag-and-drop signals on the WebKitWebView and
// hands the absolute paths, with the pointer position in view coordinates,
// to the page as the event "kvo:drag" (see host_operations.hpp):
//   enter  the first time a drag carrying files reaches the view
//   over   each pointer move of that drag over the view
//   drop   the files were dropped at `position`
//   leave  the drag left the view without a drop
// Drags that carry no local files (text, links, the page's own drags) are
// not reported. WebKit's own handling of the drag is left untouched.

#include "kvo/host/host_context.hpp"

namespace kvo::shell {

// Connects the drop handlers to ctx.view. Call once, on the main thread,
// after the view exists. `ctx` must outlive the view.
void install_file_drops(HostContext& ctx);

}  // namespace kvo::shell
