/*
 * Tests the shell's navigation checks against one fixed rule set. is_page_origin and
 * top_frame_may_show must agree on which addresses are the app's page origin. frame_may_navigate
 * also admits a few helper addresses and local-file URLs that carry the given port and token.
 * Further rules cover a server that is not yet listening and a development origin on another
 * scheme and port.
 */
#include "navigation.hpp"

#include <gtest/gtest.h>

using kvo::shell::frame_may_navigate;
using kvo::shell::is_page_origin;
using kvo::shell::NavigationRules;
using kvo::shell::top_frame_may_show;

namespace {

// The page origin is scheme kvo, host localhost and port -1, so any explicit port (even :80) is
// refused. The local-file server uses port 45678 and path token 0123abcd, and every case below is
// built on these values.
const NavigationRules kRules{{"kvo", "localhost", -1}, 45678, "0123abcd"};

TEST(Navigation, PageOriginIsComparedByItsParts) {
    struct Case {
        const char* uri;
        bool page;
    };
    // Scheme and host match in any letter case, and query and fragment are ignored. A userinfo
    // part, a port, a longer host or scheme, a missing "//" or an unparsable string each make the
    // address fail.
    const Case cases[] = {
        {"kvo://localhost/index.html", true},
        {"kvo://localhost/", true},
        {"kvo://localhost/assets/index-abc.js?x=1#y", true},
        {"KVO://LOCALHOST/index.html", true},
        {"kvo://localhost.evil/index.html", false},
        {"kvo://localhost@evil/index.html", false},
        {"kvo://evil@localhost/index.html", false},
        {"kvo://localhost:80/index.html", false},
        {"kvo://localhostx/", false},
        {"kvox://localhost/", false},
        {"http://localhost/index.html", false},
        {"https://localhost/", false},
        {"kvo:/localhost/index.html", false},
        {"kvo:localhost/index.html", false},
        {"", false},
        {"not a uri", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_page_origin(c.uri, kRules.page), c.page) << c.uri;
        EXPECT_EQ(top_frame_may_show(c.uri, kRules), c.page) << c.uri;
    }
}

TEST(Navigation, FramesMayShowOnlyTheAppsOwnAddresses) {
    struct Case {
        const char* uri;
        bool frame;
    };
    const Case cases[] = {
        {"kvo://localhost/index.html", true},
        {"about:srcdoc", true},
        {"webkit-pdfjs-viewer://pdfjs/web/viewer.html?file=x", true},
        {"http://127.0.0.1:45678/0123abcd/home/u/a.pdf", true},
        {"http://127.0.0.1:45679/0123abcd/home/u/a.pdf", false},   // another port
        {"http://127.0.0.1:45678/0123abce/home/u/a.pdf", false},   // another token
        {"http://127.0.0.1:45678/0123abcdx/home/u/a.pdf", false},  // token prefix
        {"http://127.0.0.1:45678/0123abcd/", false},
        {"http://x@127.0.0.1:45678/0123abcd/home/u/a.pdf", false},
        {"http://localhost:45678/0123abcd/home/u/a.pdf", false},
        {"https://127.0.0.1:45678/0123abcd/home/u/a.pdf", false},
        {"about:blank", false},
        {"https://example.com/", false},
        {"http://example.com/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"blob:kvo://localhost/1234", false},
        {"kvo://localhost.evil/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_may_navigate(c.uri, kRules), c.frame) << c.uri;
    // The local-file URLs and helper pages never become the top document.
    EXPECT_FALSE(top_frame_may_show("http://127.0.0.1:45678/0123abcd/home/u/a.pdf", kRules));
    EXPECT_FALSE(top_frame_may_show("about:srcdoc", kRules));
}

TEST(Navigation, NoLocalFileUrlsBeforeTheServerListens) {
    // With port -1 and an empty token, the same local-file URL that passes under kRules is
    // refused.
    const NavigationRules none{{"kvo", "localhost", -1}, -1, ""};
    EXPECT_FALSE(frame_may_navigate("http://127.0.0.1:45678/0123abcd/home/u/a.pdf", none));
}

TEST(Navigation, DevelopmentServerOrigin) {
    // Here the page origin is http on localhost:1420, so the port must be written and must match
    // exactly, and an address without a port fails.
    const NavigationRules dev{{"http", "localhost", 1420}, 1, "t"};
    EXPECT_TRUE(top_frame_may_show("http://localhost:1420/index.html", dev));
    EXPECT_FALSE(top_frame_may_show("http://localhost:1421/index.html", dev));
    EXPECT_FALSE(top_frame_may_show("http://localhost/index.html", dev));
}

}  // namespace
