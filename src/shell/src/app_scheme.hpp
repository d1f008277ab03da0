#pragma once
// Serves the page's embedded files from memory on the app's own scheme
// (kvo://localhost/…), decompressed on request, with their content type.

#include <span>

#include "kvo/config/embedded_files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kvo::shell {

// Registers the scheme on `context`, serving `files` (the application
// context's table, which must outlive the context). Call once, before the
// view loads.
void register_app_scheme(WebKitWebContext* context,
                         const std::span<const config::EmbeddedFile>& files);

}  // namespace kvo::shell
