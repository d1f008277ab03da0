// The local-file server in this process, spoken to over real loopback
// sockets: what it serves, how it reads Range, the headers of every answer,
// and how it holds up against connections that hog it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_scope.hpp"
#include "file_server.hpp"
#include "file_url.hpp"
#include "test_support/temp_dir.hpp"

#include <glib.h>

namespace kvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kText = "0123456789abcdefghij";

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bound on every read, so that a server that never answers fails the
    // test instead of hanging it.
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Reply {
    bool timed_out = false;  // the server neither answered nor closed
    std::string text;        // everything received until the server closed
};

// Reads until the server closes the connection (or the read bound passes).
Reply read_all(int fd) {
    Reply reply;
    char buf[65536];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) reply.timed_out = true;
        break;
    }
    ::close(fd);
    return reply;
}

struct Response {
    int status = 0;
    std::string head;  // status line and headers, lower-cased names kept as sent
    std::string body;
    bool has_header(std::string_view line) const {
        return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
    }
    bool names_header(std::string_view name) const {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("\r\n" + std::string(name) + ":") != std::string::npos;
    }
};

std::optional<Response> parse(const Reply& reply) {
    const auto end = reply.text.find("\r\n\r\n");
    if (end == std::string::npos || !reply.text.starts_with("HTTP/1.1 ")) return std::nullopt;
    Response r;
    r.status = std::stoi(reply.text.substr(9, 3));
    r.head = reply.text.substr(0, end + 2);
    r.body = reply.text.substr(end + 4);
    return r;
}

class FileServerTest : public testing::Test {
  protected:
    test::TempDir home{"kvo-files"};
    std::unique_ptr<FileServer> server;

    void start(FileServerLimits limits = {}, const std::string& temp_dir = {}) {
        auto started = FileServer::start(home.str(), limits, temp_dir);
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(*started);
    }

    // Turns the main loop (where the server lives) until `done` is ready;
    // the client runs on another thread.
    template <class T>
    T pump(std::future<T>& done) {
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (done.wait_for(0s) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > bound) {
                ADD_FAILURE() << "the exchange did not end";
                std::abort();  // the client thread cannot be abandoned
            }
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(1ms);
        }
        return done.get();
    }

    // Sends `request` as written and reads until the server closes.
    Reply exchange(std::string request) {
        const int port = server->port();
        auto done = std::async(std::launch::async, [port, request] {
            const int fd = connect_to(port);
            if (fd < 0) return Reply{};
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            return read_all(fd);
        });
        return pump(done);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string target(const std::string& file) const {
        return "/" + server->token() + test::percent_encode_path((home.path() / file).string());
    }
    std::string get(const std::string& path, const std::string& extra = "",
                    const std::string& method = "GET") const {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra +
               "Connection: close\r\n\r\n";
    }
    Response fetch(const std::string& path, const std::string& extra = "",
                   const std::string& method = "GET") {
        const Reply reply = exchange(get(path, extra, method));
        EXPECT_FALSE(reply.timed_out);
        auto r = parse(reply);
        EXPECT_TRUE(r) << reply.text;
        return r.value_or(Response{});
    }
};

TEST_F(FileServerTest, RangeIsOneCheckedRangeOrTheWholeFile) {
    put(home.path() / "notes.txt", kText);
    start();
    std::string many = "Range: bytes=0-";
    for (int i = 0; i < 399; ++i) many += ",0-";
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"", 200, kText, ""},
        {"bytes=2-5", 206, "2345", "bytes 2-5/20"},
        {"bytes=-3", 206, "hij", "bytes 17-19/20"},
        {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
        {"bytes=0-99999999999999999999", 206, kText, "bytes 0-19/20"},
        {"bytes=-99999999999999999999", 206, kText, "bytes 0-19/20"},
        {"BYTES = 1-1", 206, "1", "bytes 1-1/20"},
        {"bytes=20-", 416, "", "bytes */20"},
        {"bytes=99999999999999999999-", 416, "", "bytes */20"},
        {"bytes=-0", 416, "", "bytes */20"},
        {"bytes=5-2", 200, kText, ""},
        {"bytes=0-1,3-4", 200, kText, ""},
        {"bytes=x-", 200, kText, ""},
        {"items=0-1", 200, kText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Response r =
            fetch(target("notes.txt"), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (!c.content_range.empty())
            EXPECT_TRUE(r.has_header("Content-Range: " + c.content_range)) << r.head;
        else
            EXPECT_FALSE(r.names_header("content-range")) << r.head;
    }
    // Hundreds of ranges get the file once, not hundreds of times.
    const Response whole = fetch(target("notes.txt"), many + "\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, kText);

    const Response head = fetch(target("notes.txt"), "Range: bytes=2-5\r\n", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.has_header("Content-Length: 20")) << head.head;
    EXPECT_EQ(head.body, "");
}

TEST_F(FileServerTest, ALargeFileIsStreamedWhole) {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    put(home.path() / "clip.mp4", big);
    start();
    const Response r = fetch(target("clip.mp4"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == big) << "body of " << r.body.size() << " bytes";
    const Response part = fetch(target("clip.mp4"), "Range: bytes=1000000-2999999\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == big.substr(1000000, 2000000));
}

// The path is decoded once: a name holding '%' is served as itself.
TEST_F(FileServerTest, NamesWithPercentAreServedAsThemselves) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a%41.txt", "literal a%41"}, {"aA.txt", "plain aA"},    {"100%.txt", "hundred"},
        {"x%2Fy", "not a folder"},    {"%252e", "doubly coded"}, {"%2e", "dot coded"}};
    for (const auto& [name, body] : files) put(home.path() / name, body);
    start();
    for (const auto& [name, body] : files) {
        SCOPED_TRACE(name);
        const Response r = fetch(target(name));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, body);
    }
    // A raw '%' that is no escape names nothing.
    EXPECT_GE(fetch("/" + server->token() + home.str() + "/100%.txt").status, 400);
}

TEST_F(FileServerTest, EveryAnswerKeepsTheUrlToItselfAndNamesNoSoftware) {
    put(home.path() / "page.html", "<meta name=referrer content=unsafe-url><img src=http://x/>");
    put(home.path() / "notes.txt", kText);
    start();
    const Response html = fetch(target("page.html"));
    EXPECT_EQ(html.status, 200);
    EXPECT_TRUE(html.has_header("Content-Security-Policy: sandbox; default-src 'none'"))
        << html.head;
    const Response answers[] = {
        html,
        fetch(target("notes.txt")),
        fetch(target("notes.txt"), "Range: bytes=99-\r\n"),
        fetch(target("missing.txt")),
        fetch("/wrong-token" + home.str() + "/notes.txt"),
        fetch(target("notes.txt"), "", "DELETE"),
    };
    for (const Response& r : answers) {
        EXPECT_TRUE(r.has_header("Referrer-Policy: no-referrer")) << r.head;
        EXPECT_FALSE(r.names_header("server")) << r.head;
    }
    EXPECT_FALSE(answers[1].names_header("content-security-policy"));
}

// A request is judged on its headers: one that carries a body is answered
// (or cut off) at once, without waiting for a body that may never end.
TEST_F(FileServerTest, ARequestWithABodyIsRefusedBeforeTheBodyIsRead) {
    put(home.path() / "notes.txt", kText);
    start();
    const std::string requests[] = {
        "POST /no-token HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1073741824\r\n\r\n",
        "GET " + target("notes.txt") + " HTTP/1.1\r\nHost: " + host() +
            "\r\nContent-Length: 1073741824\r\n\r\n",
        "GET " + target("notes.txt") + " HTTP/1.1\r\nHost: " + host() +
            "\r\nTransfer-Encoding: chunked\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        const Reply reply = exchange(request);
        EXPECT_FALSE(reply.timed_out) << "the server waited for the body";
        if (auto r = parse(reply)) {
            EXPECT_GE(r->status, 400);
            EXPECT_EQ(r->body.find(kText), std::string::npos);
        }
    }
}

// The page's loads share connections: answers follow one another on one.
TEST_F(FileServerTest, OneConnectionCarriesSeveralRequests) {
    put(home.path() / "notes.txt", kText);
    start();
    const std::string one =
        "GET " + target("notes.txt") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const std::string part = "GET " + target("notes.txt") + " HTTP/1.1\r\nHost: " + host() +
                             "\r\nRange: bytes=2-5\r\n\r\n";
    const Reply reply = exchange(one + part + get(target("notes.txt"), "", "HEAD"));
    EXPECT_FALSE(reply.timed_out);
    EXPECT_EQ(reply.text.find("HTTP/1.1 200"), 0u) << reply.text;
    EXPECT_NE(reply.text.find(kText + "HTTP/1.1 206"), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find("2345HTTP/1.1 200"), std::string::npos) << reply.text;
}

// The server's local socket lives for a moment in a folder of the temporary
// folder. A temporary folder whose path alone is longer than a socket's
// address (107 bytes) must neither stop the server nor leave anything behind,
// start after start.
TEST_F(FileServerTest, ALongTemporaryFolderLeavesNothingBehind) {
    put(home.path() / "notes.txt", kText);
    test::TempDir tmp{"kvo-tmp"};
    const fs::path outer = tmp.path() / std::string(60, 'x');
    const fs::path deep = outer / std::string(60, 'y');
    fs::create_directories(deep);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start({}, deep.string());
        // Its connections are still kept for the next request.
        const Reply reply = exchange("GET " + target("notes.txt") + " HTTP/1.1\r\nHost: " + host() +
                                     "\r\n\r\n" + get(target("notes.txt")));
        EXPECT_NE(reply.text.find(kText + "HTTP/1.1 200"), std::string::npos) << reply.text;
        server.reset();
        std::vector<fs::path> left;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            left.push_back(entry.path());
        std::ranges::sort(left);
        EXPECT_EQ(left, (std::vector<fs::path>{outer, deep}));
    }
}

TEST_F(FileServerTest, ASilentConnectionIsClosed) {
    start({.max_connections = 64, .idle_timeout_seconds = 1});
    const int port = server->port();
    auto done = std::async(std::launch::async, [port] {
        const int fd = connect_to(port);
        return fd < 0 ? Reply{} : read_all(fd);
    });
    const Reply reply = pump(done);
    EXPECT_FALSE(reply.timed_out) << "the idle connection was kept open";
}

TEST_F(FileServerTest, WhenFullTheOldestIdleConnectionMakesRoom) {
    put(home.path() / "notes.txt", kText);
    start({.max_connections = 4, .idle_timeout_seconds = 60});
    const int port = server->port();
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect_to(port));
        ASSERT_GE(idle.back(), 0);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    const Response r = fetch(target("notes.txt"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kText);
    // The first of the idle ones was let go.
    auto first = std::async(std::launch::async, [fd = idle[0]] { return read_all(fd); });
    EXPECT_FALSE(pump(first).timed_out);
    for (std::size_t i = 1; i < idle.size(); ++i) ::close(idle[i]);
}

// Once the process runs out of descriptors, a waiting connection cannot be
// accepted; when descriptors are free again, it must be.
TEST_F(FileServerTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
    put(home.path() / "notes.txt", kText);
    start();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ::close(fillers.back());
    fillers.pop_back();
    const int client = connect_to(server->port());  // takes the last descriptor
    ASSERT_GE(client, 0);
    // The server sees the connection and cannot accept it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);

    const std::string request = get(target("notes.txt"));
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    auto done = std::async(std::launch::async, [client] { return read_all(client); });
    const Reply reply = pump(done);
    ASSERT_FALSE(reply.timed_out) << "the server no longer accepts";
    const auto r = parse(reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, kText);
}

}  // namespace
}  // namespace kvo::shell
