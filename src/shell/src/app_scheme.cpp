/*
 * Serves the page's own files from a table of embedded, compressed files under the application's
 * custom URI scheme. register_app_scheme hands WebKit a pointer to the caller's span, and
 * on_request reads through it for every request. serve checks the address, looks up the path,
 * decompresses the file and answers with a memory stream. It also sets explicit content-type and
 * nosniff headers, plus a script-source policy for HTML. Any failure or escaped exception finishes
 * the request with an error instead.
 */
#include "app_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "kvo/config/embedded_files.hpp"
#include "kvo/config/origin.hpp"
#include "mime_types.hpp"

namespace kvo::shell {
namespace {

// Finishes the request with a GIO error code and message, for a missing file, undecodable data or
// an internal exception.
void finish_error(WebKitURISchemeRequest* request, int code, const char* what) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, what);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, std::span<const config::EmbeddedFile> files) {
    // Only the one host; the path names a file of the table exactly.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    std::string path;
    // Only "localhost" with no user info and no port is accepted. Any other address gets "not
    // found", even when its path names a file.
    bool ok = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 &&
              g_uri_get_userinfo(uri) == nullptr && g_uri_get_port(uri) == -1;
    if (ok) path = g_uri_get_path(uri);
    if (uri) g_uri_unref(uri);
    // The bare origin maps to index.html.
    if (path.empty() || path == "/") path = "/index.html";
    const config::EmbeddedFile* file = ok ? config::find_embedded_file(files, path) : nullptr;
    if (!file) return finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");

    Result<std::string> bytes = config::decompress(*file);
    if (!bytes)
        return finish_error(request, G_IO_ERROR_INVALID_DATA, bytes.error().message.c_str());

    // The decompressed bytes move into a heap string that the GBytes owns. Its free function
    // deletes the string once the stream no longer needs it, so the body is never copied.
    auto* copy = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The memory stream keeps its own reference to the bytes, so only this function's reference is
    // dropped here.
    g_bytes_unref(body);

    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
    g_object_unref(stream);
    // The type is chosen from the requested path, and the same string goes into the response's
    // content type and into the header below.
    const std::string type(mime_type_for(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // fetch() sees only these headers, not the content type set above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // Scripts come only from the page's own files: a javascript: address
    // (from a link in library data, say) can never replace the page. Other
    // resources stay unrestricted.
    if (type.starts_with("text/html"))
        soup_message_headers_replace(headers, "Content-Security-Policy", "script-src 'self'");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// WebKit calls this from C code, so any exception is caught here and turned into an error answer
// rather than escaping.
void on_request(WebKitURISchemeRequest* request, gpointer files) noexcept {
    try {
        serve(request, *static_cast<const std::span<const config::EmbeddedFile>*>(files));
    } catch (...) {
        finish_error(request, G_IO_ERROR_FAILED, "internal error");
    }
}

}  // namespace

// WebKit keeps the address of `files`, not a copy, so that span object must outlive every request
// the context can make for the scheme.
void register_app_scheme(WebKitWebContext* context,
                         const std::span<const config::EmbeddedFile>& files) {
    const std::string scheme(config::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                           const_cast<std::span<const config::EmbeddedFile>*>(&files),
                                           nullptr);
}

}  // namespace kvo::shell
