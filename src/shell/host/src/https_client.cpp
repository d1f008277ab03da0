/*
 * Fetches https addresses with libsoup, either into memory under a whole-request deadline or into
 * a file descriptor under a minimum transfer rate, with a size cap in both cases. open_body
 * follows redirects by hand and refuses any hop that is not https; get_text and get_to_file then
 * read the body in blocking loops. Each request starts its own Watchdog thread, which cancels the
 * GCancellable given to every blocking call once a limit is broken; the cut_off lambdas then
 * replace the resulting cancellation error with the watchdog's reason. An error from reading the
 * CA file is kept by the constructor and returned by every request.
 */
#include "kvo/host/https_client.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kvo/host/gobject_ptr.hpp"
#include "kvo/updater/manifest.hpp"

namespace kvo::shell {
namespace {

// hop 0 is the first request, and a redirect is followed only while hop < 5. That allows five
// redirects, and a sixth redirect answer fails.
constexpr int kMaxRedirects = 5;
constexpr guint kTimeoutSeconds = 60;

using Clock = std::chrono::steady_clock;

// Frees the error, so each GError must be passed in only once; a null error gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// "30 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros. For 1050 ms, "1050" becomes "050", then "05" after
        // trimming, giving "1.05 s"; for 1500 ms, "500" becomes "5", giving "1.5 s".
        std::string frac = std::to_string(1000 + ms % 1000).substr(1);
        while (frac.back() == '0') frac.pop_back();
        text += "." + frac;
    }
    return text + " s";
}

// Watches one request from its own thread and cancels its blocking calls
// (connecting, the TLS handshake, each read) when the request breaks its
// time limit: a whole-request deadline, or a minimum number of bytes in
// every stretch of a window. Each socket operation has its own timeout,
// but a server that sends a byte now and then never trips it.
class Watchdog {
  public:
    // get_text sets only deadline; get_to_file sets only the rate and the window. A
    // min_bytes_per_second of 0 turns the rate check off.
    struct Rules {
        std::optional<std::chrono::milliseconds> deadline;
        std::uint64_t min_bytes_per_second = 0;
        std::chrono::milliseconds window{0};
    };

    explicit Watchdog(const Rules& rules)
        : rules_(rules), cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        // Fine enough to see the window move, coarse enough to cost nothing.
        const auto span = rules_.deadline ? *rules_.deadline : rules_.window;
        // For example, a 60 s deadline gives 3.75 s, clamped to 1 s; a 10 s window gives 625 ms.
        // With neither limit set, the span is 0 and the tick is 20 ms.
        tick_ = std::clamp<std::chrono::milliseconds>(span / 16, std::chrono::milliseconds(20),
                                                      std::chrono::milliseconds(1000));
        // Started last, in the body, after every member that watch reads has been initialised.
        thread_ = std::thread([this] { watch(); });
    }
    // stop_ is set under the lock, then the thread is joined, so watch has ended before any member
    // it uses is destroyed.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Passed to every blocking call of one request, so a single cancel stops whichever call is
    // running.
    GCancellable* cancellable() const { return cancellable_.get(); }
    // The body's bytes so far.
    void arrived(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
    // Why the request was cut off, or "" when it was not.
    std::string reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

  private:
    void watch() {
        const Clock::time_point start = Clock::now();
        // (time, bytes so far) at each tick; the oldest is at most one
        // window old.
        std::deque<std::pair<Clock::time_point, std::uint64_t>> samples{{start, 0}};
        std::unique_lock lock(mutex_);
        // The predicate makes wait_for return true once stop_ is set, which ends the loop; on a
        // timeout it returns false and the limits are checked.
        while (!wake_.wait_for(lock, tick_, [this] { return stop_; })) {
            const Clock::time_point now = Clock::now();
            const std::uint64_t total = total_.load(std::memory_order_relaxed);
            if (rules_.deadline && now - start >= *rules_.deadline) {
                reason_ = "no complete answer within " + seconds_text(*rules_.deadline);
                break;
            }
            if (rules_.min_bytes_per_second > 0) {
                // Drops samples while the second-oldest is also at least one window old. This
                // leaves at the front the newest sample that is a full window back.
                while (samples.size() > 1 && samples[1].first <= now - rules_.window)
                    samples.pop_front();
                // Nothing is judged until a full window has passed since the start.
                if (samples.front().first <= now - rules_.window) {
                    const auto window_ms = static_cast<std::uint64_t>(rules_.window.count());
                    // For example, 65536 bytes per second over a 10000 ms window needs 655360 new
                    // bytes; fewer gives "less than 64 KiB/s over 10 s".
                    if (total - samples.front().second <
                        rules_.min_bytes_per_second * window_ms / 1000) {
                        reason_ = "less than " +
                                  std::to_string(rules_.min_bytes_per_second / 1024) +
                                  " KiB/s over " + seconds_text(rules_.window);
                        break;
                    }
                }
                samples.emplace_back(now, total);
            }
        }
        // Only a broken limit cancels; stopping from the destructor does not.
        if (!reason_.empty()) g_cancellable_cancel(cancellable_.get());
    }

    const Rules rules_;
    GObjectPtr<GCancellable> cancellable_;
    std::chrono::milliseconds tick_{};
    std::atomic<std::uint64_t> total_{0};
    // Guards stop_ and reason_; the lock is held all the while watch runs, except while it waits.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string reason_;
    std::thread thread_;
};

// An answer's body, opened after the redirects; owns the message.
struct Opened {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
    std::optional<std::uint64_t> length;
};

Result<Opened> open_body(SoupSession* session, std::string url, GCancellable* cancellable) {
    for (int hop = 0;; ++hop) {
        // Checked at every hop, so a redirect to http is refused, not only the first address.
        if (!updater::is_https_url(url))
            return fail(hop == 0 ? "refused: the address is not https: " + url
                                 : "refused: redirected to an address that is not https: " + url);
        auto msg = GObjectPtr<SoupMessage>::adopt(soup_message_new(SOUP_METHOD_GET, url.c_str()));
        if (!msg) return fail("refused: not a valid address: " + url);
        // Stops libsoup from following redirects itself, so the loop sees each 3xx answer and can
        // check where it points.
        soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* error = nullptr;
        auto body = GObjectPtr<GInputStream>::adopt(
            soup_session_send(session, msg.get(), cancellable, &error));
        if (!body) return fail(url + ": " + take_message(error));
        const guint status = soup_message_get_status(msg.get());
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            if (hop >= kMaxRedirects) return fail(url + ": too many redirects");
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(msg.get()), "Location");
            if (!location) return fail(url + ": redirect without a location");
            // A relative Location is resolved against the address that was just requested.
            GUri* next = g_uri_parse_relative(soup_message_get_uri(msg.get()), location,
                                              static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
            if (!next) return fail(url + ": redirect to an invalid address");
            char* text = g_uri_to_string(next);
            url = text;
            g_free(text);
            g_uri_unref(next);
            // The redirect answer's body is closed before the next request is sent.
            g_input_stream_close(body.get(), nullptr, nullptr);
            continue;
        }
        if (status != SOUP_STATUS_OK)
            return fail(url + ": HTTP " + std::to_string(status) + " " +
                        (soup_message_get_reason_phrase(msg.get())
                             ? soup_message_get_reason_phrase(msg.get())
                             : ""));
        Opened opened{std::move(msg), std::move(body), std::nullopt};
        const goffset len =
            soup_message_headers_get_content_length(soup_message_get_response_headers(opened.message.get()));
        // A chunked answer or an unknown length leaves length empty, and the readers then fall
        // back to max_bytes.
        if (soup_message_headers_get_encoding(soup_message_get_response_headers(opened.message.get())) ==
                SOUP_ENCODING_CONTENT_LENGTH &&
            len >= 0)
            opened.length = static_cast<std::uint64_t>(len);
        return opened;
    }
}

}  // namespace

HttpsClient::HttpsClient(std::string_view ca_file, const HttpsLimits& limits) : limits_(limits) {
    session_ = soup_session_new();
    // The timeout applies to each socket operation; the idle timeout applies to pooled connections
    // left unused.
    soup_session_set_timeout(session_, kTimeoutSeconds);
    soup_session_set_idle_timeout(session_, kTimeoutSeconds);
    // The bytes the server sent, as they are: an archive served with
    // `Content-Encoding: gzip` must arrive as the archive that was signed,
    // and the request carries no Accept-Encoding of its own.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
    // An empty CA path keeps libsoup's default certificate database.
    if (!ca_file.empty()) {
        GError* error = nullptr;
        GTlsDatabase* db = g_tls_file_database_new(std::string(ca_file).c_str(), &error);
        if (!db) {
            // Kept instead of thrown, so construction still succeeds and each request reports this
            // error.
            setup_error_ = "cannot read the trusted certificates: " + take_message(error);
        } else {
            soup_session_set_tls_database(session_, db);
            // Drops this function's reference once the database has been handed to the session.
            g_object_unref(db);
        }
    }
}

HttpsClient::~HttpsClient() {
    if (session_) g_object_unref(session_);
}

Result<std::string> HttpsClient::get_text(std::string_view url, std::uint64_t max_bytes) {
    if (!setup_error_.empty()) return fail(setup_error_);
    // Text fetches are judged only by the whole-request deadline.
    Watchdog watchdog({.deadline = limits_.text_deadline, .min_bytes_per_second = 0, .window = {}});
    // When the watchdog cancelled, the read's cancellation error is replaced by the watchdog's
    // reason; any other error passes through unchanged.
    const auto cut_off = [&](Error e) -> Result<std::string> {
        const std::string reason = watchdog.reason();
        if (!reason.empty()) return fail(std::string(url) + ": " + reason);
        return std::unexpected(std::move(e));
    };
    Result<Opened> opened = open_body(session_, std::string(url), watchdog.cancellable());
    if (!opened) return cut_off(opened.error());
    // An announced size over the cap is refused before any body is read.
    if (opened->length && *opened->length > max_bytes)
        return fail(std::string(url) + ": larger than " + std::to_string(max_bytes) + " bytes");
    std::string text;
    char buf[16384];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(opened->body.get(), buf, sizeof buf,
                                             watchdog.cancellable(), &error);
        if (n < 0) return cut_off(Error{std::string(url) + ": " + take_message(error)});
        if (n == 0) break;
        // Checked before appending, so text never exceeds max_bytes. For example, with max_bytes
        // 100, 90 bytes held and 20 more read, the request is refused.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            return fail(std::string(url) + ": larger than " + std::to_string(max_bytes) + " bytes");
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

Result<std::uint64_t> HttpsClient::get_to_file(std::string_view url, int fd,
                                               std::uint64_t max_bytes, const Download& on) {
    if (!setup_error_.empty()) return fail(setup_error_);
    // Downloads have no overall deadline, only the minimum rate over each window.
    Watchdog watchdog({.deadline = std::nullopt,
                       .min_bytes_per_second = limits_.min_bytes_per_second,
                       .window = limits_.rate_window});
    const auto cut_off = [&](Error e) -> Result<std::uint64_t> {
        const std::string reason = watchdog.reason();
        if (!reason.empty()) return fail("download too slow: " + reason);
        return std::unexpected(std::move(e));
    };
    Result<Opened> opened_or = open_body(session_, std::string(url), watchdog.cancellable());
    if (!opened_or) return cut_off(opened_or.error());
    Opened& opened = *opened_or;
    if (opened.length && *opened.length > max_bytes)
        return fail("the update archive is larger than " + std::to_string(max_bytes) + " bytes");
    // Called before any byte is stored, with the length only when the server announced one.
    if (on.started) on.started(opened.length);
    // An announced length becomes the cap; otherwise max_bytes is.
    const std::uint64_t limit = opened.length ? *opened.length : max_bytes;
    std::vector<char> buf(1 << 17);
    std::uint64_t total = 0;
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(opened.body.get(), buf.data(), buf.size(),
                                             watchdog.cancellable(), &error);
        if (n < 0) return cut_off(Error{"download failed: " + take_message(error)});
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Updates the count the watchdog reads for its rate check.
        watchdog.arrived(total);
        // A body longer than announced is refused as soon as it overruns, before this piece is
        // written.
        if (total > limit)
            return fail(opened.length ? "the update archive is larger than announced"
                                      : "the update archive is larger than " +
                                            std::to_string(max_bytes) + " bytes");
        std::size_t done = 0;
        // Loops over partial writes and retries after EINTR. The fd belongs to the caller and is
        // never closed here.
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(std::string("cannot store the download: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(w);
        }
        // Reported only after the whole piece is stored.
        if (on.piece) on.piece(static_cast<std::size_t>(n));
    }
    // A body that ends early is refused, even though every byte read so far was written.
    if (opened.length && total != *opened.length)
        return fail("the update archive is shorter than announced");
    return total;
}

}  // namespace kvo::shell
