#pragma once
// Serves the page's embedded files from memory on the app's own scheme
// (kvo://localhost/…), decompressed on request, with their content type.

typedef struct _WebKitWebContext WebKitWebContext;

namespace kvo::shell {

// Registers the scheme on `context`. Call once, before the view loads.
void register_app_scheme(WebKitWebContext* context);

}  // namespace kvo::shell
