#include "file_server.hpp"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_range.hpp"
#include "file_scope.hpp"
#include "mime_types.hpp"
#include "kvo/base/secret.hpp"
#include "kvo/host/gobject_ptr.hpp"

namespace kvo::shell {
namespace {

// The pieces a file is sent in: small enough that nothing large is ever
// held, large enough that a video streams without many wake-ups.
constexpr std::size_t kPiece = 256 * 1024;
// After running out of descriptors, the next accept waits this long.
constexpr unsigned kAcceptRetryMs = 200;

// Types a browser would run as a document: a file of the library must never
// run with the file server's origin (where it could read other files).
bool is_active_document(std::string_view type) noexcept {
    return type.starts_with("text/html") || type == "image/svg+xml" ||
           type == "application/xhtml+xml" || type == "text/xml" || type == "application/xml";
}

// Headers of every answer: the local-file URL (port and token) must never
// leave in a Referer, and a type is never guessed from the bytes.
void common_headers(SoupMessageHeaders* headers) {
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_remove(headers, "Server");
}

// A refusal ends the connection too.
void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    common_headers(headers);
    soup_message_headers_replace(headers, "Connection", "close");
    if (status == SOUP_STATUS_METHOD_NOT_ALLOWED)
        soup_message_headers_replace(headers, "Allow", "GET, HEAD");
}

bool carries_body(SoupMessageHeaders* headers) {
    switch (soup_message_headers_get_encoding(headers)) {
        case SOUP_ENCODING_NONE:
            return false;
        case SOUP_ENCODING_CONTENT_LENGTH:
            return soup_message_headers_get_content_length(headers) > 0;
        default:
            return true;
    }
}

// A request with a body is refused before a byte of it is read: the server
// would otherwise read (and keep) the whole body before answering. The
// connection is taken from the server, answered and closed here.
void refuse_unread_body(SoupServerMessage* msg, guint status) {
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                         soup_status_get_phrase(status) +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n"
                         "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                         "Cache-Control: no-store\r\n";
    if (status == SOUP_STATUS_METHOD_NOT_ALLOWED) answer += "Allow: GET, HEAD\r\n";
    answer += "\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    // A few hundred bytes fit the socket's send buffer: this does not block.
    if (G_IS_POLLABLE_OUTPUT_STREAM(out))
        (void)g_pollable_output_stream_write_nonblocking(
            G_POLLABLE_OUTPUT_STREAM(out), answer.data(), answer.size(), nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// One file body on its way: the open file and what is left to send.
struct Sending {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
    FileServer* server = nullptr;
    GSocket* socket = nullptr;          // to cut the connection if the file shrinks
    std::shared_ptr<const bool> alive;  // false once the server is gone
    ~Sending() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct FileServer::Handler {
    static void early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                      gpointer data) noexcept {
        try {
            static_cast<FileServer*>(data)->judge_headers(msg);
        } catch (...) {
            refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
        }
    }
    static void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                      gpointer data) noexcept {
        try {
            static_cast<FileServer*>(data)->respond(msg);
        } catch (...) {
            refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
        }
    }
    static gboolean incoming(GSocket*, GIOCondition, gpointer data) noexcept {
        static_cast<FileServer*>(data)->accept_pending();
        return G_SOURCE_CONTINUE;
    }
    static gboolean retry(gpointer data) noexcept {
        auto* self = static_cast<FileServer*>(data);
        self->retry_source_ = 0;
        self->watch_listener();
        return G_SOURCE_REMOVE;
    }
    static void gone(gpointer data, GObject* stream) noexcept {
        static_cast<FileServer*>(data)->forget(stream);
    }
    // Appends the next piece of the file, or ends the body.
    static void next_piece(SoupServerMessage* msg, gpointer data) noexcept {
        auto* s = static_cast<Sending*>(data);
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (s->left == 0) {
            soup_message_body_complete(body);
            return;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(s->left, kPiece));
        auto* buffer = static_cast<char*>(g_malloc(want));
        ssize_t got;
        do {
            got = ::pread(s->fd, buffer, want, static_cast<off_t>(s->offset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The file shrank or cannot be read: the promised length can no
            // longer be met, so the connection ends here.
            g_free(buffer);
            s->left = 0;
            if (*s->alive && s->socket) g_socket_shutdown(s->socket, TRUE, TRUE, nullptr);
            soup_message_body_complete(body);
            return;
        }
        s->offset += static_cast<std::uint64_t>(got);
        s->left -= static_cast<std::uint64_t>(got);
        soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer),
                                      static_cast<gsize>(got));
    }
    static void finished(SoupServerMessage* msg, gpointer data) noexcept {
        auto* s = static_cast<Sending*>(data);
        if (*s->alive)
            if (Connection* c = s->server->connection_of(msg); c && c->sending > 0) --c->sending;
    }
    static void drop(gpointer data, GClosure*) noexcept { delete static_cast<Sending*>(data); }
};

FileServer::~FileServer() {
    *alive_ = false;
    if (retry_source_) g_source_remove(retry_source_);
    if (accept_source_) {
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
    }
    for (auto& [stream, c] : connections_) g_object_weak_unref(stream, &Handler::gone, this);
    connections_.clear();
    if (server_) soup_server_disconnect(server_.get());
    if (listener_) {
        g_socket_close(listener_, nullptr);
        g_object_unref(listener_);
    }
}

Result<std::unique_ptr<FileServer>> FileServer::start(std::string home, FileServerLimits limits,
                                                      std::string temp_dir) {
    std::unique_ptr<FileServer> fs(new FileServer());
    fs->home_ = std::move(home);
    fs->limits_ = limits;
    fs->token_ = KVO_TRY(random_hex(16));
    // No Server header at all, and paths left as sent: the scope check
    // decodes them, exactly once.
    fs->server_ = GObjectPtr<SoupServer>::adopt(static_cast<SoupServer*>(
        g_object_new(SOUP_TYPE_SERVER, "server-header", nullptr, "raw-paths", TRUE, nullptr)));
    soup_server_add_early_handler(fs->server_.get(), nullptr, &Handler::early, fs.get(), nullptr);
    soup_server_add_handler(fs->server_.get(), nullptr, &Handler::serve, fs.get(), nullptr);

    GError* raw = nullptr;
    fs->listener_ =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw);
    if (!fs->listener_) {
        GErrorPtr error(raw);
        return fail(std::string("the local-file server cannot listen: ") + error->message);
    }
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    g_socket_set_listen_backlog(fs->listener_, 128);
    g_socket_set_blocking(fs->listener_, FALSE);
    const gboolean ok =
        g_socket_bind(fs->listener_, address, FALSE, &raw) && g_socket_listen(fs->listener_, &raw);
    g_object_unref(address);
    if (!ok) {
        GErrorPtr error(raw);
        return fail(std::string("the local-file server cannot listen: ") + error->message);
    }
    GSocketAddress* bound = g_socket_get_local_address(fs->listener_, nullptr);
    if (bound) {
        fs->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    if (fs->port_ <= 0) return fail("the local-file server has no port");
    fs->host_ = "127.0.0.1:" + std::to_string(fs->port_);
    KVO_TRY_VOID(fs->keep_connections_alive(temp_dir.empty() ? g_get_tmp_dir() : temp_dir));
    fs->watch_listener();
    return fs;
}

// The server keeps a connection open for the next request only while it has
// a listener of its own. It gets one that nobody can ever reach: a local
// socket in a private folder, whose name is removed as soon as it listens.
//
// A socket's address holds at most 107 bytes, and GLib cuts a longer one
// without a word: the socket would be made elsewhere, its removal would miss,
// and the next start would find it in the way. So the socket is named
// through the folder's descriptor ("/proc/self/fd/<n>/unreachable"), which
// is short whatever the temporary folder's path, and the length is checked
// before binding all the same.
Result<void> FileServer::keep_connections_alive(const std::string& temp_dir) {
    auto cannot_listen = [](std::string_view why) {
        return fail(std::string("the local-file server cannot listen: ") + std::string(why));
    };
    std::string dir = temp_dir + "/kvo-files-XXXXXX";
    if (!g_mkdtemp_full(dir.data(), 0700)) return cannot_listen(std::strerror(errno));
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        const int error = errno;
        ::rmdir(dir.c_str());
        return cannot_listen(std::strerror(error));
    }
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/unreachable";
    constexpr std::size_t kLongestAddress = sizeof(sockaddr_un{}.sun_path) - 1;

    GError* raw = nullptr;
    GSocket* socket = nullptr;
    GSocketAddress* address = nullptr;
    bool ok = path.size() <= kLongestAddress;
    if (ok) {
        socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                              &raw);
        address = g_unix_socket_address_new(path.c_str());
        ok = socket && g_socket_bind(socket, address, FALSE, &raw) &&
             g_socket_listen(socket, &raw) &&
             soup_server_listen_socket(server_.get(), socket, SoupServerListenOptions(0), &raw);
    }
    ::unlinkat(dir_fd, "unreachable", 0);
    ::close(dir_fd);
    ::rmdir(dir.c_str());
    if (address) g_object_unref(address);
    if (socket) g_object_unref(socket);
    if (!ok) {
        GErrorPtr error(raw);
        return cannot_listen(error ? std::string(error->message)
                                   : "no socket address fits " + path);
    }
    return {};
}

std::string FileServer::base_url() const {
    return "http://" + host_ + "/" + token_;
}

void FileServer::watch_listener() {
    accept_source_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
    g_source_set_callback(accept_source_, G_SOURCE_FUNC(&Handler::incoming), this, nullptr);
    g_source_attach(accept_source_, nullptr);
}

void FileServer::accept_pending() {
    while (true) {
        GError* raw = nullptr;
        GSocket* socket = g_socket_accept(listener_, nullptr, &raw);
        if (socket) {
            take(socket);
            g_object_unref(socket);
            continue;
        }
        GErrorPtr error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return;
        // Out of descriptors (or another passing failure): the pending
        // connection stays queued and the listener stays open; stop watching
        // for a moment instead of spinning, then try again.
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
        accept_source_ = nullptr;
        retry_source_ = g_timeout_add(kAcceptRetryMs, &Handler::retry, this);
        return;
    }
}

bool FileServer::make_room() {
    Connection* oldest = nullptr;
    for (auto& [stream, c] : connections_)
        if (c.sending == 0 && c.socket && (!oldest || c.order < oldest->order)) oldest = &c;
    if (!oldest) return false;
    // The server sees the end of its input and lets the connection go.
    g_socket_shutdown(oldest->socket, TRUE, TRUE, nullptr);
    oldest->socket = nullptr;  // no longer counted
    return true;
}

void FileServer::take(GSocket* socket) {
    std::size_t open = 0;
    for (const auto& [stream, c] : connections_) open += c.socket ? 1 : 0;
    if (open >= limits_.max_connections && !make_room()) {
        g_socket_close(socket, nullptr);
        return;
    }
    g_socket_set_timeout(socket, limits_.idle_timeout_seconds);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    if (local && remote) {
        Connection c{socket, g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)),
                     ++accepted_, 0};
        connections_[G_OBJECT(stream)] = c;
        g_object_weak_ref(G_OBJECT(stream), &Handler::gone, this);
        soup_server_accept_iostream(server_.get(), G_IO_STREAM(stream), local, remote, nullptr);
    } else {
        g_socket_close(socket, nullptr);
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_object_unref(stream);
}

void FileServer::forget(GObject* stream) {
    connections_.erase(stream);
}

FileServer::Connection* FileServer::connection_of(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    for (auto& [stream, c] : connections_)
        if (c.peer_port == port && c.socket) return &c;
    return nullptr;
}

// Runs as soon as the headers are in, before any body is read.
bool FileServer::judge_headers(SoupServerMessage* msg) {
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    const char* method = soup_server_message_get_method(msg);
    const bool method_ok = method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
    if (carries_body(request)) {
        refuse_unread_body(msg,
                           method_ok ? SOUP_STATUS_BAD_REQUEST : SOUP_STATUS_METHOD_NOT_ALLOWED);
        return false;
    }
    if (!method_ok) {
        refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        return false;
    }
    const char* host = soup_message_headers_get_one(request, "Host");
    if (!host || host_ != host) {
        refuse(msg, SOUP_STATUS_FORBIDDEN);
        return false;
    }
    const std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
    const std::size_t slash = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
    if (path.empty() || path.front() != '/' || slash == std::string_view::npos ||
        !same_secret(path.substr(1, slash - 1), token_)) {
        refuse(msg, SOUP_STATUS_FORBIDDEN);
        return false;
    }
    return true;
}

void FileServer::respond(SoupServerMessage* msg) {
    // The early check has passed; the path is still as sent (raw paths), so
    // the scope check's decoding is the only one.
    const std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
    const std::size_t slash = path.find('/', 1);
    const Result<std::string> file = resolve_scoped_file(path.substr(slash), home_);
    if (!file) return refuse(msg, SOUP_STATUS_FORBIDDEN);

    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(msg, SOUP_STATUS_NOT_FOUND);
    auto sending = std::make_unique<Sending>();
    sending->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(msg, SOUP_STATUS_NOT_FOUND);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    const bool get = soup_server_message_get_method(msg) == SOUP_METHOD_GET;
    const char* range_header = soup_message_headers_get_one(request, "Range");
    const ByteRange range =
        get && range_header ? parse_byte_range(range_header, size) : ByteRange{};
    // The server must not apply the header a second time.
    soup_message_headers_remove(request, "Range");

    const std::string_view type = mime_type_for(*file);
    common_headers(headers);
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        soup_message_headers_replace(headers, "Content-Range",
                                     ("bytes */" + std::to_string(size)).c_str());
        soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
        return;
    }
    soup_message_headers_replace(headers, "Content-Type", std::string(type).c_str());
    if (is_active_document(type))
        soup_message_headers_replace(headers, "Content-Security-Policy",
                                     "sandbox; default-src 'none'");
    std::uint64_t first = 0;
    std::uint64_t count = size;
    if (range.kind == ByteRange::Kind::Part) {
        first = range.first;
        count = range.last - range.first + 1;
        soup_message_headers_set_content_range(headers, static_cast<goffset>(range.first),
                                               static_cast<goffset>(range.last),
                                               static_cast<goffset>(size));
        soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    } else {
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    }
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(count));
    if (!get) return;  // HEAD: the length alone

    // Streamed: each piece is read when the previous one has gone out, and
    // let go once written.
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    Connection* connection = connection_of(msg);
    if (connection) ++connection->sending;
    sending->offset = first;
    sending->left = count;
    sending->server = this;
    sending->socket = connection ? connection->socket : nullptr;
    sending->alive = alive_;
    Sending* s = sending.release();
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(&Handler::next_piece), s);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Handler::next_piece), s);
    g_signal_connect_data(msg, "finished", G_CALLBACK(&Handler::finished), s, &Handler::drop,
                          GConnectFlags(0));
}

}  // namespace kvo::shell
