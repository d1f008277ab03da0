#include "file_server.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "file_scope.hpp"
#include "mime_types.hpp"
#include "random_token.hpp"

namespace kvo::shell {
namespace {

struct ErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Equal-time comparison, so the token's bytes cannot be probed by timing.
bool same_secret(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Types a browser would run as a document: a file of the library must never
// run with the file server's origin (where it could read other files).
bool is_active_document(std::string_view type) noexcept {
    return type.starts_with("text/html") || type == "image/svg+xml" ||
           type == "application/xhtml+xml" || type == "text/xml" || type == "application/xml";
}

void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
}

}  // namespace

struct FileServer::Handler {
    static void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                      gpointer data) noexcept {
        try {
            static_cast<FileServer*>(data)->respond(msg);
        } catch (...) {
            refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
        }
    }
};

FileServer::~FileServer() {
    if (server_) soup_server_disconnect(server_.get());
}

Result<std::unique_ptr<FileServer>> FileServer::start(std::string home) {
    std::unique_ptr<FileServer> fs(new FileServer());
    fs->home_ = std::move(home);
    fs->token_ = KVO_TRY(random_token(16));
    fs->server_ = GObjectPtr<SoupServer>::adopt(
        static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", "", nullptr)));
    soup_server_add_handler(fs->server_.get(), nullptr, &Handler::serve, fs.get(), nullptr);

    GError* raw = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const gboolean ok =
        soup_server_listen(fs->server_.get(), address, SoupServerListenOptions(0), &raw);
    g_object_unref(address);
    ErrorPtr error(raw);
    if (!ok) return fail(std::string("the local-file server cannot listen: ") + error->message);

    GSList* uris = soup_server_get_uris(fs->server_.get());
    if (uris) fs->port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (fs->port_ <= 0) return fail("the local-file server has no port");
    fs->host_ = "127.0.0.1:" + std::to_string(fs->port_);
    return fs;
}

std::string FileServer::base_url() const {
    return "http://" + host_ + "/" + token_;
}

void FileServer::respond(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     "GET, HEAD");
        return;
    }
    const char* host =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    if (!host || host_ != host) return refuse(msg, SOUP_STATUS_FORBIDDEN);

    // The path as sent, still percent-encoded: it is decoded exactly once,
    // by the scope check.
    const std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
    const std::size_t slash = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
    if (path.empty() || path.front() != '/' || slash == std::string_view::npos ||
        !same_secret(path.substr(1, slash - 1), token_))
        return refuse(msg, SOUP_STATUS_FORBIDDEN);

    const Result<std::string> file = resolve_scoped_file(path.substr(slash), home_);
    if (!file) return refuse(msg, SOUP_STATUS_FORBIDDEN);

    GError* raw = nullptr;
    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &raw);
    ErrorPtr error(raw);
    if (!mapped) return refuse(msg, SOUP_STATUS_NOT_FOUND);
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);  // the bytes keep the mapping alive

    const std::string_view type = mime_type_for(*file);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", std::string(type).c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    if (is_active_document(type))
        soup_message_headers_replace(headers, "Content-Security-Policy", "sandbox");
    // With the whole body set, SoupServer answers a Range request itself:
    // 206 with Content-Range, the body cut from the mapping without a copy.
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace kvo::shell
