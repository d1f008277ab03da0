#pragma once
// A blocking HTTPS client over libsoup 3, for the updater's worker thread.
//
// HTTPS only: a plain-http address, or a redirect to one, is refused.
// Certificates and host names are checked (libsoup's defaults, against the
// system's trust store, or a test build's own CA file). Redirects are
// followed by hand, at most five, each checked. Bodies are capped.
//
// Threading: one client belongs to the thread that made it; its calls block.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

typedef struct _SoupSession SoupSession;

namespace kvo::shell {

class HttpsClient {
  public:
    // `ca_file`: empty for the system's trust store, else an absolute path.
    explicit HttpsClient(std::string_view ca_file);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // The whole body of `url`, refused past `max_bytes`.
    [[nodiscard]] Result<std::string> get_text(std::string_view url, std::uint64_t max_bytes);

    struct Download {
        // Called once the answer's headers are in: the announced length, if any.
        std::function<void(std::optional<std::uint64_t>)> started;
        // Called for every piece written.
        std::function<void(std::size_t)> piece;
    };
    // Writes the body of `url` to `fd`. Refused past `max_bytes`, or past
    // the announced length; a short body is an error too.
    [[nodiscard]] Result<std::uint64_t> get_to_file(std::string_view url, int fd,
                                                    std::uint64_t max_bytes, const Download& on);

  private:
    SoupSession* session_ = nullptr;
    std::string setup_error_;
};

}  // namespace kvo::shell
