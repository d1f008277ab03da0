// The search fold as SQL sees it: kvo_fold on a real connection.

#include <gtest/gtest.h>

#include <string>

#include "kvo/catalog/connection.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

std::string fold(Connection& conn, const std::string& text) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn.handle(), "SELECT kvo_fold(?1)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    std::string out = "<error>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* p = sqlite3_column_text(stmt, 0);
        out = p ? std::string(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)))
                : "<NULL>";
    }
    sqlite3_finalize(stmt);
    return out;
}

TEST(KvoFold, CasesOfUnicodeText) {
    Connection conn = test::open_or_die(":memory:");
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Hello World_%", "hello world_%"},
        {"École", "école"},
        {"ÉCOLE", "école"},
        {"E\u0301cole", "école"},  // decomposed input composes
        {"Straße", "strasse"},     // full fold, not simple lower-casing
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},    // final sigma folds like any sigma
        {"ＡＢＣ１", "abc1"},      // compatibility forms
        {"ﬁle", "file"},           // ligature
        {"İstanbul", "i\u0307stanbul"},
        {"soft\u00ADhyphen", "softhyphen"},  // default-ignorable removed
        {"Ölfass", "ölfass"},
        {std::string("bad\xff") + "X", "bad\uFFFDx"},  // ill-formed UTF-8 does not fail
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(fold(conn, in), want) << in;
}

TEST(KvoFold, AsciiFastPathAgreesWithTheFullFold) {
    Connection conn = test::open_or_die(":memory:");
    // Each ASCII character next to a non-ASCII one takes the ICU path; alone it
    // takes the fast path. Both must agree.
    for (int c = 1; c < 128; ++c) {
        std::string ch(1, static_cast<char>(c));
        std::string fast = fold(conn, ch);
        std::string full = fold(conn, ch + "é");
        ASSERT_EQ(fast + "é", full) << "character " << c;
    }
}

TEST(KvoFold, NullAndNumbers) {
    Connection conn = test::open_or_die(":memory:");
    EXPECT_EQ(test::query_texts(conn, "SELECT kvo_fold(NULL)"),
              (std::vector<std::string>{"<NULL>"}));
    EXPECT_EQ(test::query_texts(conn, "SELECT kvo_fold(42)"), (std::vector<std::string>{"42"}));
}

}  // namespace
}  // namespace kvo::db
