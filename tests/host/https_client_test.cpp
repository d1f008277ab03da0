// The updater's HTTPS client against real TLS servers on 127.0.0.1, with a
// throwaway CA and certificates made by openssl for this run.
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kvo/host/https_client.hpp"
#include "test_support/temp_dir.hpp"

namespace kvo::shell {
namespace {

namespace fs = std::filesystem;

// Returns the shell's wait status, so 0 means the whole command line succeeded.
int sh(const std::string& line) {
    return std::system(line.c_str());
}

// A CA, a server certificate it signed for `localhost`/127.0.0.1, one it
// signed for another host only, and a self-signed one.
struct Certificates {
    test::TempDir dir{"kvo-tls"};
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    // Each openssl step runs inside the temporary folder. A failed step is recorded but does not
    // stop the rest, so every file that can be made still is.
    Certificates() {
        const std::string d = "cd '" + dir.str() + "' && ";
        const std::string o = std::string(KVO_OPENSSL);
        // The CA is marked as a certificate authority that may sign certificates, so a client
        // given ca.pem accepts what it signs. Every certificate is valid for only 2 days.
        EXPECT_EQ(sh(d + o + " req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                             "-subj /CN=test-ca -addext basicConstraints=critical,CA:TRUE "
                             "-addext keyUsage=critical,keyCertSign 2>/dev/null"),
                  0);
        for (const auto& [name, san] : {std::pair{"good", "DNS:localhost,IP:127.0.0.1"},
                                        std::pair{"otherhost", "DNS:other.example"}}) {
            const std::string n = name;
            EXPECT_EQ(sh(d + o + " req -newkey rsa:2048 -nodes -keyout " + n + ".key -out " + n +
                         ".csr -subj /CN=" + n + " 2>/dev/null && printf 'subjectAltName=" + san +
                         "\\n' > " + n + ".ext && " + o + " x509 -req -in " + n +
                         ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + n +
                         ".pem -days 2 -extfile " + n + ".ext 2>/dev/null"),
                      0);
        }
        // Carries the right names, so a refusal of it can only come from its issuer not being
        // trusted.
        EXPECT_EQ(sh(d + o + " req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem "
                             "-days 2 -subj /CN=localhost "
                             "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null"),
                  0);
    }
};

// Built on first use and then shared by every test and server in the process, so openssl runs once
// per run.
const Certificates& certificates() {
    static const auto c = std::make_unique<Certificates>();
    return *c;
}

// What /archive.tar.gz serves: gzip data, as an update archive is (the
// text "the archive's own bytes " 40 times, compressed).
const std::string& gzip_body() {
    // The length is passed explicitly because the literal holds NUL bytes, which would otherwise
    // end the string early.
    static const std::string body(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xc9\x48\x55\x48\x2c\x4a\xce"
        "\xc8\x2c\x4b\x55\x2f\x56\xc8\x2f\xcf\x53\x48\xaa\x2c\x49\x2d\x56\x28\x19"
        "\x15\x1f\x15\x1f\x15\x1f\xf4\xe2\x00\x83\x2d\x49\x8a\xc0\x03\x00\x00",
        53);
    return body;
}

// Sends a chunked body a piece at a time from the server's main context:
// `first` at once, then `piece` bytes of `rest` every `interval_ms`.
class Drip {
  public:
    // Runs on the server thread from handle. The caller must pause the message after this call,
    // and each tick unpauses it to send what was appended. For /drip (200 bytes, 1 per 100 ms)
    // that is 200 ticks over 20 s.
    static void start(SoupServerMessage* msg, const std::string& first, std::string rest,
                      std::size_t piece, guint interval_ms) {
        soup_server_message_set_status(msg, 200, nullptr);
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                          SOUP_ENCODING_CHUNKED);
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (!first.empty())
            soup_message_body_append(body, SOUP_MEMORY_COPY, first.data(), first.size());
        GSource* source = g_timeout_source_new(interval_ms);
        // The Drip belongs to the timer source and is deleted when the source is removed or
        // destroyed.
        g_source_set_callback(source, tick, new Drip(msg, std::move(rest), piece),
                              [](gpointer d) { delete static_cast<Drip*>(d); });
        // Attached to the server thread's own context, where libsoup also runs this message.
        g_source_attach(source, g_main_context_get_thread_default());
        // A client that gives up ends the message: the drip stops with it.
        g_signal_connect_data(
            msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer src) {
                // Destroying the source stops further ticks and frees the Drip. The source
                // reference held by this connection is dropped when the handler goes away.
                g_source_destroy(static_cast<GSource*>(src));
            }),
            source, [](gpointer src, GClosure*) { g_source_unref(static_cast<GSource*>(src)); },
            G_CONNECT_DEFAULT);
    }

  private:
    Drip(SoupServerMessage* msg, std::string rest, std::size_t piece)
        : msg_(msg), rest_(std::move(rest)), piece_(piece) {}

    // Appends at most piece_ bytes and completes the body once nothing is left. For
    // /burst-then-drip, 10 000 bytes at 100 per tick is 100 ticks, 10 s.
    static gboolean tick(gpointer self_ptr) {
        auto* self = static_cast<Drip*>(self_ptr);
        SoupMessageBody* body = soup_server_message_get_response_body(self->msg_);
        const std::size_t n = std::min(self->piece_, self->rest_.size());
        soup_message_body_append(body, SOUP_MEMORY_COPY, self->rest_.data(), n);
        self->rest_.erase(0, n);
        if (self->rest_.empty()) soup_message_body_complete(body);
        soup_server_message_unpause(self->msg_);
        // Removing the source after the last piece deletes this Drip.
        return self->rest_.empty() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }

    SoupServerMessage* msg_;
    std::string rest_;
    std::size_t piece_;
};

// An HTTPS server on its own thread and main context, with fixed answers:
//   /text      "hello"                 /big   200 KiB, with its length
//   /stream    200 KiB, chunked (no length)
//   /to-http   302 → http://…/text     /to-https  302 → https://…/text
//   /loop      302 → /loop
//   /drip      200 bytes, one every 100 ms (20 s in all)
//   /burst-then-drip   1 MiB at once, then 100 bytes every 100 ms for 10 s
//   /archive.tar.gz    gzip data served with `Content-Encoding: gzip`
class Server {
  public:
    // The server, its handler and its drips all live on a dedicated thread with its own main
    // context. The constructor returns only after the port and loop are set, so url() and the
    // destructor can use them.
    explicit Server(const std::string& cert_name) {
        const Certificates& c = certificates();
        GError* error = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_files(
            c.path((cert_name + ".pem").c_str()).c_str(),
            c.path((cert_name + ".key").c_str()).c_str(), &error);
        EXPECT_TRUE(cert) << (error ? error->message : "");
        std::promise<void> ready;
        // ready is a local captured by reference, which holds because the constructor waits on it
        // below.
        thread_ = std::thread([this, cert, &ready] {
            context_ = g_main_context_new();
            // Made the thread default before the server is created, so the server's sources attach
            // to this thread's context and not the test thread's.
            g_main_context_push_thread_default(context_);
            server_ = soup_server_new("tls-certificate", cert, nullptr);
            soup_server_add_handler(server_, nullptr, handle, this, nullptr);
            GError* err = nullptr;
            // Port 0 lets the system choose a free port, which is then read back from the server's
            // first URI.
            soup_server_listen_local(server_, 0,
                                     static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                     &err);
            GSList* uris = soup_server_get_uris(server_);
            port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            loop_ = g_main_loop_new(context_, FALSE);
            ready.set_value();
            g_main_loop_run(loop_);
            g_object_unref(server_);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        ready.get_future().wait();
        // Released only after the thread has created the server with it.
        g_object_unref(cert);
    }
    ~Server() {
        // The quit runs on the server thread. After the loop returns, that thread frees the
        // server, loop and context before the join completes.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }
    // The host can be switched to "localhost" to check the certificate's DNS name instead of its
    // IP address.
    std::string url(const std::string& path, const char* host = "127.0.0.1") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + path;
    }
    // The Accept-Encoding of the last request for /archive.tar.gz.
    std::string accept_encoding() {
        // The handler writes this value on the server thread while the test reads it on its own
        // thread.
        std::lock_guard lock(mutex_);
        return accept_encoding_;
    }

  private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer self_ptr) {
        auto* self = static_cast<Server*>(self_ptr);
        const std::string p = path;
        // 200 KiB, which is over the 100 KiB cap that refusals use and under the 1 MiB cap that
        // downloads use.
        const std::string big(200 * 1024, 'b');
        auto* headers = soup_server_message_get_response_headers(msg);
        if (p == "/text") {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "hello", 5);
        } else if (p == "/big" || p == "/stream") {
            soup_server_message_set_status(msg, 200, nullptr);
            // /stream sends the same bytes chunked and finished at once, so no Content-Length is
            // announced; /big sets the body whole, so its length is known.
            if (p == "/stream") {
                soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
                SoupMessageBody* body = soup_server_message_get_response_body(msg);
                soup_message_body_append(body, SOUP_MEMORY_COPY, big.data(), big.size());
                soup_message_body_complete(body);
            } else {
                soup_server_message_set_response(msg, "application/octet-stream",
                                                 SOUP_MEMORY_COPY, big.data(), big.size());
            }
        } else if (p == "/drip") {
            Drip::start(msg, "", std::string(200, 'd'), 1, 100);
            soup_server_message_pause(msg);
        } else if (p == "/burst-then-drip") {
            Drip::start(msg, std::string(1 << 20, 'b'), std::string(10'000, 'd'), 100, 100);
            soup_server_message_pause(msg);
        } else if (p == "/archive.tar.gz") {
            {
                std::lock_guard lock(self->mutex_);
                const char* accept = soup_message_headers_get_one(
                    soup_server_message_get_request_headers(msg), "Accept-Encoding");
                self->accept_encoding_ = accept ? accept : "(none)";
            }
            // Declares the body gzip-encoded, although the bytes are exactly what the client must
            // store.
            soup_message_headers_replace(headers, "Content-Encoding", "gzip");
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "application/gzip", SOUP_MEMORY_COPY,
                                             gzip_body().data(), gzip_body().size());
        } else if (p == "/to-http" || p == "/to-https" || p == "/loop") {
            // /to-http points at this same TLS-only port by plain http, /loop points back at
            // itself, and /to-https points at the real /text.
            const std::string to =
                p == "/to-http"  ? "http://127.0.0.1:" + std::to_string(self->port_) + "/text"
                : p == "/loop"   ? std::string("/loop")
                                 : self->url("/text");
            soup_server_message_set_redirect(msg, 302, to.c_str());
        } else {
            // Any other path, such as /nothing, gets a 404.
            soup_server_message_set_status(msg, 404, nullptr);
        }
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::string accept_encoding_;
};

TEST(HttpsClient, FetchesFromATrustedServerAndFollowsHttpsRedirects) {
    Server server("good");
    HttpsClient client(certificates().path("ca.pem"));
    // "hello" is 5 bytes, well under the 100-byte cap.
    Result<std::string> text = client.get_text(server.url("/text"), 100);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "hello");
    Result<std::string> redirected = client.get_text(server.url("/to-https"), 100);
    ASSERT_TRUE(redirected) << redirected.error().message;
    EXPECT_EQ(*redirected, "hello");
    EXPECT_TRUE(client.get_text(server.url("/text", "localhost"), 100));
}

// name becomes the test's name; cert picks the server's certificate; path and host build the URL;
// why must appear somewhere in the error message.
struct Refusal {
    const char* name;
    const char* cert;
    std::string path;
    const char* host;
    const char* why;
};

class HttpsRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(HttpsRefuses, WithAClearReason) {
    const Refusal& c = GetParam();
    Server server(c.cert);
    HttpsClient client(certificates().path("ca.pem"));
    std::string url = server.url(c.path, c.host);
    // The path "plain" stands for a plain-http address on port 1, which must be refused for its
    // scheme.
    if (c.path == "plain") url = "http://127.0.0.1:1/KVO-APP/latest.json";
    // A 100 KiB cap lets every answer through except the 200 KiB ones.
    Result<std::string> r = client.get_text(url, 100 * 1024);
    ASSERT_FALSE(r) << "fetched " << url;
    EXPECT_NE(r.error().message.find(c.why), std::string::npos) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsRefuses,
    ::testing::Values(
        Refusal{"plain_http_endpoint", "good", "plain", "127.0.0.1", "not https"},
        Refusal{"redirect_to_http", "good", "/to-http", "127.0.0.1", "redirected to an address that is not https"},
        Refusal{"redirect_loop", "good", "/loop", "127.0.0.1", "too many redirects"},
        Refusal{"self_signed_certificate", "self", "/text", "127.0.0.1", "TLS"},
        Refusal{"certificate_for_another_host", "otherhost", "/text", "127.0.0.1", "TLS"},
        Refusal{"body_over_the_cap", "good", "/big", "127.0.0.1", "larger than"},
        Refusal{"chunked_body_over_the_cap", "good", "/stream", "127.0.0.1", "larger than"},
        Refusal{"not_found", "good", "/nothing", "127.0.0.1", "HTTP 404"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(HttpsClient, DownloadsToAFileInPiecesAndEnforcesTheCap) {
    Server server("good");
    HttpsClient client(certificates().path("ca.pem"));
    test::TempDir dir("kvo-download");
    for (const char* path : {"/big", "/stream"}) {
        FILE* f = std::tmpfile();
        std::optional<std::uint64_t> announced;
        bool started = false;
        std::uint64_t pieces = 0;
        Result<std::uint64_t> n = client.get_to_file(
            server.url(path), fileno(f), 1 << 20,
            {.started = [&](std::optional<std::uint64_t> len) { started = true, announced = len; },
             .piece = [&](std::size_t k) { pieces += k; }});
        ASSERT_TRUE(n) << n.error().message;
        // The returned count, the sum reported through piece, and the file offset must all equal
        // the 200 KiB served.
        EXPECT_EQ(*n, 200u * 1024);
        EXPECT_EQ(pieces, 200u * 1024);
        EXPECT_TRUE(started);
        // A length is announced only for /big, which carries a Content-Length.
        EXPECT_EQ(announced.has_value(), std::string(path) == "/big") << path;
        EXPECT_EQ(std::ftell(f), 200 * 1024);
        std::fclose(f);

        FILE* g = std::tmpfile();
        // The second download is capped at 100 KiB, half the body, and must fail.
        Result<std::uint64_t> capped = client.get_to_file(server.url(path), fileno(g), 100 * 1024, {});
        std::fclose(g);
        ASSERT_FALSE(capped) << path;
        EXPECT_NE(capped.error().message.find("larger than"), std::string::npos);
    }
}

// Each socket operation has its own timeout, which a byte now and then
// never trips: the limits hold for the request as a whole. Lowered here; the
// updater's are 30 s for a check and 16 KiB/s over any 30 s for a download.
TEST(HttpsClient, AServerThatDripsBytesRunsIntoTheCheckDeadline) {
    Server server("good");
    HttpsClient client(certificates().path("ca.pem"),
                       {.text_deadline = std::chrono::milliseconds(1500)});
    Result<std::string> text = client.get_text(server.url("/drip"), 100 * 1024);
    ASSERT_FALSE(text) << "a 20 s drip was accepted as a check";
    EXPECT_NE(text.error().message.find("no complete answer within 1.5 s"), std::string::npos)
        << text.error().message;
}

TEST(HttpsClient, ADownloadBelowTheMinimumRateOverAnyWindowFails) {
    Server server("good");
    // A steady trickle, and a fast start followed by a trickle: the rate is
    // measured over every window, not averaged since the start (1 MiB in
    // the first second would cover 16 s of the minimum).
    for (const char* path : {"/drip", "/burst-then-drip"}) {
        HttpsClient client(
            certificates().path("ca.pem"),
            {.min_bytes_per_second = 64 * 1024, .rate_window = std::chrono::milliseconds(1000)});
        FILE* f = std::tmpfile();
        Result<std::uint64_t> n = client.get_to_file(server.url(path), fileno(f), 8 << 20, {});
        std::fclose(f);
        ASSERT_FALSE(n) << path << " was downloaded below the minimum rate";
        EXPECT_NE(n.error().message.find("download too slow: less than 64 KiB/s over 1 s"),
                  std::string::npos)
            << n.error().message;
    }
}

// libsoup decodes `Content-Encoding: gzip` by default: the update archive
// would arrive decompressed, its signature never matching. Nor may the
// request ask for an encoding.
TEST(HttpsClient, AGzipEncodedArchiveArrivesByteExact) {
    Server server("good");
    HttpsClient client(certificates().path("ca.pem"));
    FILE* f = std::tmpfile();
    Result<std::uint64_t> n =
        client.get_to_file(server.url("/archive.tar.gz"), fileno(f), 1 << 20, {});
    ASSERT_TRUE(n) << n.error().message;
    // One byte more than was served is requested, so any extra byte stored would show as a size
    // mismatch.
    std::string stored(gzip_body().size() + 1, '\0');
    std::rewind(f);
    stored.resize(std::fread(stored.data(), 1, stored.size(), f));
    std::fclose(f);
    EXPECT_EQ(*n, gzip_body().size());
    EXPECT_TRUE(stored == gzip_body())
        << "stored " << stored.size() << " bytes, not the " << gzip_body().size() << " served";
    // "(none)" is what the handler records when the request carried no Accept-Encoding header.
    EXPECT_EQ(server.accept_encoding(), "(none)");
}

TEST(HttpsClient, TheSystemStoreDoesNotTrustTheTestAuthority) {
    Server server("good");
    // An empty CA path leaves only the system store, which does not hold this run's CA.
    HttpsClient client("");
    EXPECT_FALSE(client.get_text(server.url("/text"), 100));
}

}  // namespace
}  // namespace kvo::shell
