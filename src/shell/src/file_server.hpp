#pragma once
// The local-file server: how the page loads files from the disk (covers,
// previews, audio, video, PDF). WebKit's media player loads only http,
// https and blob URLs, so a custom scheme cannot serve media; a loopback
// HTTP server serves every kind alike.
//
// Guards: it listens on 127.0.0.1 only, on a random port; the first path
// segment must be the per-launch token; the Host header must be exactly
// "127.0.0.1:<port>" (no DNS rebinding); only GET and HEAD; the rest of the
// path goes through the scope check (file_scope.hpp). Files are memory-mapped,
// never read whole; Range requests get 206 with Content-Range.
//
// Threading: runs on the GLib main loop.

#include <memory>
#include <string>

#include "kvo/base/result.hpp"
#include "kvo/host/gobject_ptr.hpp"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace kvo::shell {

class FileServer {
  public:
    // Listens at once. `home` is the scope's $HOME.
    [[nodiscard]] static Result<std::unique_ptr<FileServer>> start(std::string home);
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
    void respond(SoupServerMessage* msg);

    GObjectPtr<SoupServer> server_;
    std::string home_;
    std::string token_;
    std::string host_;  // the only accepted Host header
    int port_ = 0;
};

}  // namespace kvo::shell
