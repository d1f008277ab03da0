#pragma once
// The local-file server: how the page loads files from the disk (covers,
// previews, audio, video, PDF). WebKit's media player loads only http,
// https and blob URLs, so a custom scheme cannot serve media; a loopback
// HTTP server serves every kind alike.
//
// Guards: it listens on 127.0.0.1 only, on a random port; every request is
// judged on its headers alone, before any body is read: only GET and HEAD,
// no request body, the Host header exactly "127.0.0.1:<port>" (no DNS
// rebinding), the first path segment the per-launch token; anything else is
// refused and its connection closed. The rest of the path is decoded exactly
// once and goes through the scope check (file_scope.hpp). One Range is
// answered with 206 (byte_range.hpp); files are streamed from their
// descriptor in small pieces, never held whole in memory. Every answer says
// "Referrer-Policy: no-referrer" and names no server software; documents
// that a browser would run are sandboxed with no sources at all.
//
// Connections: the server accepts them itself, so that it can hold at most
// `max_connections` (when full, the oldest one not sending a file makes
// room), close one that stays silent for `idle_timeout_seconds`, and keep
// accepting after running out of descriptors (it waits a moment and tries
// again).
//
// Threading: runs on the GLib main loop.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kvo/base/result.hpp"
#include "kvo/host/gobject_ptr.hpp"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _GObject GObject;

namespace kvo::shell {

struct FileServerLimits {
    unsigned max_connections = 64;
    unsigned idle_timeout_seconds = 30;
};

class FileServer {
  public:
    // Listens at once. `home` is the scope's $HOME; `temp_dir` the folder
    // for the moment the server's local socket needs one (empty: the
    // system's temporary folder, $TMPDIR). Nothing is left in it.
    [[nodiscard]] static Result<std::unique_ptr<FileServer>> start(std::string home,
                                                                   FileServerLimits limits = {},
                                                                   std::string temp_dir = {});
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const noexcept { return port_; }
    const std::string& token() const noexcept { return token_; }
    // "http://127.0.0.1:<port>/<token>": prefix of every local-file URL.
    std::string base_url() const;

  private:
    FileServer() = default;
    struct Handler;
    struct Connection {
        GSocket* socket = nullptr;  // not owned; the entry goes when it is finalised
        int peer_port = 0;          // tells the connection of a request
        std::uint64_t order = 0;    // accept order
        unsigned sending = 0;       // answers with a file body under way
    };

    Result<void> keep_connections_alive(const std::string& temp_dir);
    void watch_listener();
    void accept_pending();
    void take(GSocket* socket);
    bool make_room();
    void forget(GObject* stream);
    Connection* connection_of(SoupServerMessage* msg);
    bool judge_headers(SoupServerMessage* msg);
    void respond(SoupServerMessage* msg);

    GObjectPtr<SoupServer> server_;
    GSocket* listener_ = nullptr;  // owned
    GSource* accept_source_ = nullptr;
    unsigned retry_source_ = 0;
    FileServerLimits limits_;
    std::uint64_t accepted_ = 0;
    std::map<GObject*, Connection> connections_;
    std::shared_ptr<bool> alive_ =
        std::make_shared<bool>(true);  // by the stream handed to the server
    std::string home_;
    std::string token_;
    std::string host_;  // the only accepted Host header
    int port_ = 0;
};

}  // namespace kvo::shell
