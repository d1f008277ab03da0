#pragma once
// A blocking HTTPS client over libsoup 3, for the updater's worker thread.
//
// HTTPS only: a plain-http address, or a redirect to one, is refused.
// Certificates and host names are checked (libsoup's defaults, against the
// system's trust store, or a test build's own CA file). Redirects are
// followed by hand, at most five, each checked. Bodies are capped. Bodies
// arrive as the server sent them: no content decoding, and so no
// Accept-Encoding header either (a host that serves an archive with
// `Content-Encoding: gzip` hands over the archive's own bytes). Time is
// bounded too: a text fetch as a whole, a download by a minimum rate.
//
// Threading: one client belongs to the thread that made it; its calls block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"
#include "kvo/config/updater_settings.hpp"

typedef struct _SoupSession SoupSession;

namespace kvo::shell {

struct HttpsLimits {
    // get_text as a whole, from the request to the body's last byte.
    std::chrono::milliseconds text_deadline = config::kUpdateCheckDeadline;
    // get_to_file: at least this many bytes per second, averaged over any
    // stretch of `rate_window` from the request on.
    std::uint64_t min_bytes_per_second = config::kMinDownloadBytesPerSecond;
    std::chrono::milliseconds rate_window = config::kDownloadRateWindow;
};

class HttpsClient {
  public:
    // `ca_file`: empty for the system's trust store, else an absolute path.
    // `limits`: the updater's; tests lower them.
    explicit HttpsClient(std::string_view ca_file, const HttpsLimits& limits = {});
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // The whole body of `url`, refused past `max_bytes` or past the deadline.
    [[nodiscard]] Result<std::string> get_text(std::string_view url, std::uint64_t max_bytes);

    struct Download {
        // Called once the answer's headers are in: the announced length, if any.
        std::function<void(std::optional<std::uint64_t>)> started;
        // Called for every piece written.
        std::function<void(std::size_t)> piece;
    };
    // Writes the body of `url` to `fd`. Refused past `max_bytes`, or past
    // the announced length, or below the minimum rate; a short body is an
    // error too.
    [[nodiscard]] Result<std::uint64_t> get_to_file(std::string_view url, int fd,
                                                    std::uint64_t max_bytes, const Download& on);

  private:
    SoupSession* session_ = nullptr;
    HttpsLimits limits_;
    std::string setup_error_;
};

}  // namespace kvo::shell
