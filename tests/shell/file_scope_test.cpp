/*
 * Tests three pieces of the shell's file scoping. percent_decode must decode exactly once and
 * refuse malformed escapes and NUL. inside_scope must compare whole path components and refuse dot
 * names, relative paths and paths that are not normalised. resolve_scoped_file must take an
 * encoded path, follow links and answer only for plain files that really lie under home. The
 * fixture builds a fresh temporary tree of home files, outside files and links in each SetUp and
 * deletes it in TearDown, so no case sees another's leftovers.
 */
#include "file_scope.hpp"
#include "file_url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using kvo::shell::inside_scope;
using kvo::shell::percent_decode;
using kvo::shell::resolve_scoped_file;
using kvo::test::percent_encode_path;

namespace {

TEST(PercentCoding, DecodesExactlyOnce) {
    EXPECT_EQ(percent_decode("/a%20b/%C3%A9").value(), "/a b/\xC3\xA9");
    // "%25" becomes "%" and the result is not decoded again, so "%252e" ends as "%2e", not ".".
    EXPECT_EQ(percent_decode("%252e%252e").value(), "%2e%2e");
    EXPECT_EQ(percent_decode("%2E%2e%2F").value(), "../");
    EXPECT_EQ(percent_decode("/home/u/a%20b%23%3F%25.png").value(), "/home/u/a b#?%.png");
    EXPECT_EQ(percent_decode("/home/u/%5Ba-z%5D*%20%26%20100%25").value(), "/home/u/[a-z]* & 100%");
    // A truncated escape, non-hex digits, and %00 anywhere in the text all give an empty result.
    for (const char* bad : {"%", "%2", "%zz", "a%0", "%00", "x%00y"})
        EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(InsideScope, ComparesWholeComponentsAndRefusesDotNames) {
    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/home/u/a.png", true},
        {"/home/u/deep/er/file", true},
        {"/home/u", true},
        {"/home/u/a.b/c", true},       // a dot inside a name is fine
        {"/home/userX/a.png", false},  // a sibling sharing the prefix
        {"/home/u2", false},
        {"/home", false},
        {"/etc/passwd", false},
        {"/home/u/.ssh/id_rsa", false},
        {"/home/u/a/.git/config", false},
        {"/home/u/.hidden", false},
        {"/home/u/../v/a.png", false},  // never normalised upwards
        {"/home/u/./a.png", false},
        {"/home/u//a.png", false},
        {"home/u/a.png", false},  // relative
        {"", false},
    };
    // The scope root is "/home/u". "/home/userX" shares its prefix as text but not as a whole
    // component, so it is outside.
    for (const Case& c : cases) EXPECT_EQ(inside_scope(c.path, "/home/u"), c.inside) << c.path;
    // A home folder below a dot folder is still the scope's root.
    EXPECT_TRUE(inside_scope("/srv/.users/u/a.png", "/srv/.users/u"));
}

class ScopedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so tmpl then holds the created folder's path.
        char tmpl[] = "/tmp/kvo-scope-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ + "/home";
        put(home_ + "/plain.txt");
        put(home_ + "/dir/x y é.txt");
        put(home_ + "/[a-z]*");
        put(home_ + "/.ssh/id_rsa");
        put(home_ + "/a/.git/config");
        put(root_ + "/outside.txt");
        put(root_ + "/home2/sibling.txt");
        // Three of these links lead out of scope: one to a system file, one into a dot folder and
        // one to the tree's root. inner-link and dir-link stay inside home and are expected to be
        // served.
        fs::create_symlink("/etc/passwd", home_ + "/passwd-link");
        fs::create_symlink(home_ + "/.ssh", home_ + "/ssh-link");
        fs::create_symlink(root_, home_ + "/out-dir");
        fs::create_symlink(home_ + "/plain.txt", home_ + "/inner-link");
        fs::create_symlink(home_ + "/dir", home_ + "/dir-link");
    }
    void TearDown() override { fs::remove_all(root_); }
    void put(const std::string& file) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "x";
    }

    std::string root_;
    std::string home_;
};

TEST_F(ScopedFileTest, ServesOnlyPlainFilesUnderHome) {
    struct Case {
        std::string encoded;
        bool served;
    };
    const std::string h = home_;
    // The refused cases cover escapes that decode to ".." or NUL, a doubled escape, an overlong
    // encoding, a doubled leading slash, dot folders, links leaving home, a folder, home itself, a
    // missing name and the empty string.
    const Case cases[] = {
        {h + "/plain.txt", true},
        {percent_encode_path(h + "/dir/x y é.txt"), true},
        {h + "/%5Ba-z%5D*", true},
        {h + "/inner-link", true},
        {h + "/dir-link/x%20y%20%C3%A9.txt", true},
        {root_ + "/outside.txt", false},
        {root_ + "/home2/sibling.txt", false},
        {h + "/../outside.txt", false},
        {h + "/%2e%2e/outside.txt", false},
        {h + "%2F%2E%2E%2Foutside.txt", false},
        {h + "/%252e%252e/outside.txt", false},
        {h + "/plain.txt%00.png", false},
        {h + "/%c0%ae%c0%ae/outside.txt", false},
        {"/" + h + "/plain.txt", false},
        {h + "/.ssh/id_rsa", false},
        {h + "/a/.git/config", false},
        {h + "/passwd-link", false},
        {h + "/ssh-link/id_rsa", false},
        {h + "/out-dir/outside.txt", false},
        {h + "/dir", false},
        {h, false},
        {h + "/missing", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto r = resolve_scoped_file(c.encoded, home_);
        EXPECT_EQ(r.has_value(), c.served) << c.encoded;
    }
    // A link inside home resolves to its target's canonical path, not to the link's own path.
    EXPECT_EQ(resolve_scoped_file(h + "/inner-link", home_).value(),
              fs::canonical(h + "/plain.txt").string());
}

TEST_F(ScopedFileTest, HomeGivenThroughALink) {
    const std::string linked_home = root_ + "/home-link";
    // Home given as a link: both the link's path and the canonical path under it are accepted, and
    // the outside file is still refused.
    fs::create_symlink(home_, linked_home);
    EXPECT_TRUE(resolve_scoped_file(linked_home + "/plain.txt", linked_home));
    EXPECT_TRUE(resolve_scoped_file(fs::canonical(home_).string() + "/plain.txt", linked_home));
    EXPECT_FALSE(resolve_scoped_file(root_ + "/outside.txt", linked_home));
}

}  // namespace
