#include "kvo/host/https_client.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "kvo/host/gobject_ptr.hpp"
#include "kvo/updater/manifest.hpp"

namespace kvo::shell {
namespace {

constexpr int kMaxRedirects = 5;
constexpr guint kTimeoutSeconds = 60;

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// An answer's body, opened after the redirects; owns the message.
struct Opened {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
    std::optional<std::uint64_t> length;
};

Result<Opened> open_body(SoupSession* session, std::string url) {
    for (int hop = 0;; ++hop) {
        if (!updater::is_https_url(url))
            return fail(hop == 0 ? "refused: the address is not https: " + url
                                 : "refused: redirected to an address that is not https: " + url);
        auto msg = GObjectPtr<SoupMessage>::adopt(soup_message_new(SOUP_METHOD_GET, url.c_str()));
        if (!msg) return fail("refused: not a valid address: " + url);
        soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* error = nullptr;
        auto body =
            GObjectPtr<GInputStream>::adopt(soup_session_send(session, msg.get(), nullptr, &error));
        if (!body) return fail(url + ": " + take_message(error));
        const guint status = soup_message_get_status(msg.get());
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            if (hop >= kMaxRedirects) return fail(url + ": too many redirects");
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(msg.get()), "Location");
            if (!location) return fail(url + ": redirect without a location");
            GUri* next = g_uri_parse_relative(soup_message_get_uri(msg.get()), location,
                                              static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
            if (!next) return fail(url + ": redirect to an invalid address");
            char* text = g_uri_to_string(next);
            url = text;
            g_free(text);
            g_uri_unref(next);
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
        if (soup_message_headers_get_encoding(soup_message_get_response_headers(opened.message.get())) ==
                SOUP_ENCODING_CONTENT_LENGTH &&
            len >= 0)
            opened.length = static_cast<std::uint64_t>(len);
        return opened;
    }
}

}  // namespace

HttpsClient::HttpsClient(std::string_view ca_file) {
    session_ = soup_session_new();
    soup_session_set_timeout(session_, kTimeoutSeconds);
    soup_session_set_idle_timeout(session_, kTimeoutSeconds);
    if (!ca_file.empty()) {
        GError* error = nullptr;
        GTlsDatabase* db = g_tls_file_database_new(std::string(ca_file).c_str(), &error);
        if (!db) {
            setup_error_ = "cannot read the trusted certificates: " + take_message(error);
        } else {
            soup_session_set_tls_database(session_, db);
            g_object_unref(db);
        }
    }
}

HttpsClient::~HttpsClient() {
    if (session_) g_object_unref(session_);
}

Result<std::string> HttpsClient::get_text(std::string_view url, std::uint64_t max_bytes) {
    if (!setup_error_.empty()) return fail(setup_error_);
    Opened opened = KVO_TRY(open_body(session_, std::string(url)));
    if (opened.length && *opened.length > max_bytes)
        return fail(std::string(url) + ": larger than " + std::to_string(max_bytes) + " bytes");
    std::string text;
    char buf[16384];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(opened.body.get(), buf, sizeof buf, nullptr, &error);
        if (n < 0) return fail(std::string(url) + ": " + take_message(error));
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            return fail(std::string(url) + ": larger than " + std::to_string(max_bytes) + " bytes");
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

Result<std::uint64_t> HttpsClient::get_to_file(std::string_view url, int fd,
                                               std::uint64_t max_bytes, const Download& on) {
    if (!setup_error_.empty()) return fail(setup_error_);
    Opened opened = KVO_TRY(open_body(session_, std::string(url)));
    if (opened.length && *opened.length > max_bytes)
        return fail("the update archive is larger than " + std::to_string(max_bytes) + " bytes");
    if (on.started) on.started(opened.length);
    const std::uint64_t limit = opened.length ? *opened.length : max_bytes;
    std::vector<char> buf(1 << 17);
    std::uint64_t total = 0;
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(opened.body.get(), buf.data(), buf.size(), nullptr, &error);
        if (n < 0) return fail("download failed: " + take_message(error));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit)
            return fail(opened.length ? "the update archive is larger than announced"
                                      : "the update archive is larger than " +
                                            std::to_string(max_bytes) + " bytes");
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(std::string("cannot store the download: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(w);
        }
        if (on.piece) on.piece(static_cast<std::size_t>(n));
    }
    if (opened.length && total != *opened.length)
        return fail("the update archive is shorter than announced");
    return total;
}

}  // namespace kvo::shell
