#pragma once
// The page's web view with the settings the app relies on: no developer
// extras (except in a development build), no file-URL access, no script-opened
// windows, permission requests (camera, microphone, location, …) denied,
// media allowed to play without a gesture (the viewers start playback
// themselves), never a second view, and no compositing when GL is software
// (see rendering.hpp).

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace kvo::shell {

// A new, floating view.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* ucm,
                               bool automation, bool software_rendering);

}  // namespace kvo::shell
