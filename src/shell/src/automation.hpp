#pragma once
// WebDriver support, enabled only by --automation: WebKitWebDriver starts the
// program with it and drives the app's own window (never a second view).

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kvo::shell {

// Allows automation on `context`; sessions get the app's name and version
// and are handed `view` (which must outlive the context's sessions).
void enable_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kvo::shell
