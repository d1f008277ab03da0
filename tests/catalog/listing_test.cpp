/*
 * Exercises list_assets on an in-memory catalogue that init_db sets up in the fixture's SetUp. It
 * covers newest-first order, the fields of each row, paging and its clamps, the search and type
 * filters, how stored category text is split, and failure when a column cannot be read. Each asset
 * is inserted through insert_asset and then given a fixed created_at and categories by a direct
 * UPDATE, so order and type membership are known in advance. The ids helper reduces a page to a
 * set of ids and checks total against it, which holds only while every match fits on one 200-row
 * page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

using test::exec_sql;

// Named empty optional, passed wherever list_assets should get no search text or no type.
std::optional<std::string> none() {
    return std::nullopt;
}

class Listing : public ::testing::Test {
  protected:
    // A fresh in-memory database per test, so no rows carry over from one test to the next.
    Connection conn = test::open_or_die(":memory:");
    // A fatal failure here makes gtest skip the test body.
    void SetUp() override { ASSERT_TRUE(init_db(conn)); }

    // An asset with a chosen creation second, so that the order is known.
    void add(const std::string& id, const std::string& name, const std::string& tags,
             std::int64_t created_at, const std::string& categories = "", int files = 1) {
        // One path per file, named f0, f1 and so on; NewestFirstWithRowFields shows that f0
        // becomes asset_rel_path and the path count becomes file_count.
        std::vector<std::string> paths;
        for (int i = 0; i < files; ++i)
            paths.push_back("assets/" + id + "/f" + std::to_string(i) + ".bin");
        ASSERT_TRUE(insert_asset(conn, id, name, tags, paths, {"covers/" + id + ".jpg"}, {}));
        // The values are quoted straight into the SQL text, so ids and categories passed here must
        // not contain a single quote. Categories are stored exactly as given, so malformed lists
        // such as ",image,," can be set up.
        exec_sql(conn, "UPDATE assets SET created_at = '" + std::to_string(created_at) +
                           "', categories = '" + categories + "' WHERE id = '" + id + "'");
    }

    std::set<std::string> ids(const std::optional<std::string>& search,
                              const std::optional<std::string>& type) {
        // 200 is the largest page size the clamp keeps, so all matches among the few assets used
        // here land on page 1.
        auto page = list_assets(conn, 1, 200, search, type);
        EXPECT_TRUE(page) << page.error().message;
        std::set<std::string> out;
        // The EXPECT above has already recorded the failure, and the empty set also makes the
        // caller's comparison fail.
        if (!page) return out;
        for (const auto& row : page->items) out.insert(row.id);
        // total counts every match, not only this page, so it equals the row count only because
        // everything fits on one page.
        EXPECT_EQ(page->total, static_cast<std::int64_t>(out.size()));
        return out;
    }
};

// With no rows, total_pages is 0 rather than 1, while page and page_size echo the request.
TEST_F(Listing, EmptyCatalogue) {
    auto page = list_assets(conn, 1, 48, none(), none());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->items.empty());
    EXPECT_EQ(page->total, 0);
    EXPECT_EQ(page->total_pages, 0);
    EXPECT_EQ(page->page, 1);
    EXPECT_EQ(page->page_size, 48);
}

TEST_F(Listing, NewestFirstWithRowFields) {
    add("a", "Old", "t1", 1700000000, "3d", 2);
    // Later second than "a", so "b" must come first; its stored "image,,video" yields two
    // categories because the empty piece is dropped.
    add("b", "New", "t2", 1700000500, "image,,video", 3);
    auto page = list_assets(conn, 1, 10, none(), none());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 2u);
    const AssetRow& first = page->items[0];
    EXPECT_EQ(first.id, "b");
    EXPECT_EQ(first.name, "New");
    EXPECT_EQ(first.tags, "t2");
    EXPECT_EQ(first.asset_rel_path, "assets/b/f0.bin");
    EXPECT_EQ(first.cover_rel_path, "covers/b.jpg");
    EXPECT_EQ(first.created_at, "1700000500");
    EXPECT_EQ(first.file_count, 3);
    EXPECT_EQ(first.categories, (std::vector<std::string>{"image", "video"}));
    EXPECT_EQ(page->items[1].id, "a");
    EXPECT_EQ(page->items[1].file_count, 2);
}

// The want_ fields are what the returned page reports after clamping.
struct PagingCase {
    std::int64_t page, page_size;
    std::int64_t want_page, want_page_size, want_total_pages;
    std::size_t want_items;
    std::string want_first;  // id of the first row on the page, "" when empty
};

TEST_F(Listing, PagingAndClamps) {
    // 41 assets: a00 newest ... a40 oldest.
    for (int i = 0; i < 41; ++i) {
        // "a%02d" writes three characters plus the terminator for 0..40, well within 8 bytes.
        char id[8];
        std::snprintf(id, sizeof id, "a%02d", i);
        // Each later index is one second older, so list order equals index order.
        add(id, id, "", 1700001000 - i);
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Worked example: 41 rows at size 20 give ceil(41/20) = 3 pages; page 3 starts at offset 40
    // and holds only a40, and page 4 is empty but still reports total 41 and 3 pages.
    const PagingCase cases[] = {
        {1, 20, 1, 20, 3, 20, "a00"},
        {2, 20, 2, 20, 3, 20, "a20"},
        {3, 20, 3, 20, 3, 1, "a40"},
        {4, 20, 4, 20, 3, 0, ""},      // beyond the last page: empty, true totals
        {0, 20, 1, 20, 3, 20, "a00"},  // page below 1 becomes 1
        {-5, 20, 1, 20, 3, 20, "a00"},
        {kMin, 20, 1, 20, 3, 20, "a00"},
        {1, 0, 1, 1, 41, 1, "a00"},  // page_size below 1 becomes 1
        {1, -3, 1, 1, 41, 1, "a00"},
        {1, 500, 1, 200, 1, 41, "a00"},  // above 200 becomes 200
        {1, kMax, 1, 200, 1, 41, "a00"},
        {41, 1, 41, 1, 41, 1, "a40"},
        // The offset saturates instead of wrapping around.
        {kMax, 1, kMax, 1, 41, 0, ""},
        {kMax, 200, kMax, 200, 1, 0, ""},
        {kMax / 200 + 2, 200, kMax / 200 + 2, 200, 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " size " + std::to_string(c.page_size));
        // For page kMax/200+2 at size 200, the offset (page-1)*200 = (kMax/200+1)*200 exceeds
        // kMax, because kMax leaves a remainder under 200 when divided by 200. The call must still
        // succeed, return no rows and echo the unclamped page.
        auto page = list_assets(conn, c.page, c.page_size, none(), none());
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->page, c.want_page);
        EXPECT_EQ(page->page_size, c.want_page_size);
        EXPECT_EQ(page->total, 41);
        EXPECT_EQ(page->total_pages, c.want_total_pages);
        EXPECT_EQ(page->items.size(), c.want_items);
        // Empty pages carry want_first "" and skip this check.
        if (!page->items.empty()) {
            EXPECT_EQ(page->items.front().id, c.want_first);
        }
    }
}

struct FilterCase {
    std::optional<std::string> search;
    std::optional<std::string> type;
    std::set<std::string> want;
};

// Search looks at both name and tags: "tag" matches "abc" only through its tags. The expectations
// need case folding, accent composition, ß to ss and fullwidth letters to match their plain forms.
// For type, the name must be one of the five exactly, but the "IMAGE" category still counts as
// image.
TEST_F(Listing, SearchAndTypeFilter) {
    add("abc", "abc", "", 1700000001, "3d");
    add("ABC", "ABC", "", 1700000002, "image");
    add("tag", "other", "misc abc things", 1700000003, "image,video");
    add("ecole", "École", "", 1700000004, "document");
    add("ecole2", "ancienne école", "", 1700000005, "");
    add("strasse", "Straße", "", 1700000006, "audio");
    add("pct", "100% done", "", 1700000007, "IMAGE");
    add("spaced", "x", "", 1700000008, "image, video");
    add("commas", "y", "", 1700000009, ",image,,");
    add("fullwidth", "ＡＢＣ", "", 1700000010, "");
    // Every asset added above, for the cases that filter nothing.
    const std::set<std::string> all = {"abc",     "ABC", "tag",    "ecole",  "ecole2",
                                       "strasse", "pct", "spaced", "commas", "fullwidth"};
    const FilterCase cases[] = {
        {std::nullopt, std::nullopt, all},
        {"", std::nullopt, all},
        {" \t\u3000\n", std::nullopt, all},  // only blanks (U+3000 too): no search
        {"ABC", std::nullopt, {"abc", "ABC", "tag", "fullwidth"}},
        {"  abc  ", std::nullopt, {"abc", "ABC", "tag", "fullwidth"}},
        // "_" is a wildcard: "anc" of "ancienne" matches too
        {"a_c", std::nullopt, {"abc", "ABC", "tag", "fullwidth", "ecole2"}},
        {"100%", std::nullopt, {"pct"}},
        {"%", std::nullopt, all},
        {"école", std::nullopt, {"ecole", "ecole2"}},
        {"ÉCOLE", std::nullopt, {"ecole", "ecole2"}},
        {"E\u0301cole", std::nullopt, {"ecole", "ecole2"}},  // decomposed É
        {"strasse", std::nullopt, {"strasse"}},              // ß folds to ss
        {"STRASSE", std::nullopt, {"strasse"}},
        {"zzz", std::nullopt, {}},
        {std::nullopt, "all", all},
        {std::nullopt, "", all},
        {std::nullopt, "Image", all},  // not one of the five names: unfiltered
        {std::nullopt, "images", all},
        {std::nullopt, "image", {"ABC", "tag", "pct", "commas", "spaced"}},
        {std::nullopt, "video", {"tag"}},  // " video" keeps its blank: no match
        {std::nullopt, "3d", {"abc"}},
        {std::nullopt, "audio", {"strasse"}},
        {"abc", "image", {"ABC", "tag"}},  // both must hold
        {"école", "document", {"ecole"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("search " + c.search.value_or("<none>") + " type " +
                     c.type.value_or("<none>"));
        // Sets are compared, so the newest-first order plays no part here.
        EXPECT_EQ(ids(c.search, c.type), c.want);
    }
}

// Empty pieces are dropped but blanks around pieces are kept.
TEST_F(Listing, CategoriesAreSplitWithoutTrimming) {
    add("a", "a", "", 1700000001, ",image,,");
    add("b", "b", "", 1700000002, "image, video");
    auto page = list_assets(conn, 1, 10, none(), none());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 2u);
    // items[0] is "b" because its second is later.
    EXPECT_EQ(page->items[0].categories, (std::vector<std::string>{"image", " video"}));
    EXPECT_EQ(page->items[1].categories, (std::vector<std::string>{"image"}));
}

TEST_F(Listing, ColumnOfWrongTypeFailsTheWholeListing) {
    add("a", "a", "", 1700000001);
    // Only possible through an outside writer: drop NOT NULL by rebuilding the table.
    exec_sql(conn,
             "CREATE TABLE t AS SELECT * FROM assets; DROP TABLE assets;"
             "ALTER TABLE t RENAME TO assets;"
             "INSERT INTO assets VALUES ('b', NULL, '', '', '', '1700000002', '')");
    // One unreadable row fails the whole call instead of being skipped; index 1 is the name column
    // in the row being read.
    auto page = list_assets(conn, 1, 10, none(), none());
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "Invalid column type Null at index: 1, name: name");

    // Text that is not UTF-8 cannot be handed on as text either.
    exec_sql(conn, "UPDATE assets SET name = CAST(X'41FF42' AS TEXT) WHERE id = 'b'");
    page = list_assets(conn, 1, 10, none(), none());
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "Invalid UTF-8 text at index: 1, name: name");
}

}  // namespace
}  // namespace kvo::db
