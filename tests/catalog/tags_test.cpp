// The tag rule and the name order as the listing and the tag list apply them:
// a tag is one comma-separated part of the tag text, trimmed; tags that fold
// alike are one tag, shown in its most frequent spelling; names sort by the
// root collation with numbers in numeric order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

struct Library {
    test::TempDir dir;
    Connection conn = test::open_or_die((dir.path() / "lumbrel.sqlite").string());
    int next = 0;

    Library() { EXPECT_TRUE(init_db(conn)); }

    std::string add(const std::string& name, const std::string& tags) {
        const std::string id = "a" + std::to_string(next++);
        EXPECT_TRUE(insert_asset(conn, id, name, tags, {"assets/" + id + "/m.fbx"},
                                 {"covers/" + id + ".jpg"}, {"3d"}));
        return id;
    }

    std::vector<std::string> tags(TagOrder order = TagOrder::name) {
        auto list = list_tags(conn, order, std::nullopt, std::nullopt, 10000);
        EXPECT_TRUE(list);
        std::vector<std::string> out;
        for (const auto& t : list->tags) out.push_back(t.tag + ":" + std::to_string(t.count));
        return out;
    }

    std::vector<std::string> names(SortOrder order, const std::optional<std::string>& tag = {}) {
        auto page = list_assets(conn, 1, 200, std::nullopt, std::nullopt, order, tag);
        EXPECT_TRUE(page);
        std::vector<std::string> out;
        for (const auto& row : page->items) out.push_back(row.name);
        return out;
    }
};

TEST(TagRule, PartsOfOneTagText) {
    struct Case {
        const char* text;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {" Madera ,  metal  ", {"Madera:1", "metal:1"}},
        {",, ,a,,", {"a:1"}},
        {"", {}},
        {"   ", {}},
        {",", {}},
        {"Wood, wood, WOOD", {"Wood:1"}},  // one tag, in its first spelling
        // É composed and decomposed fold alike; without the accent it is another tag.
        {"École, ecole, E\xCC\x81" "cole", {"ecole:1", "École:1"}},
        {"\xE3\x80\x80x\xE3\x80\x80,\ty\n", {"x:1", "y:1"}},  // Unicode blanks trimmed
        {"stone wall, stone", {"stone:1", "stone wall:1"}},    // blanks inside stay
        {"10, 2, 1", {"1:1", "2:1", "10:1"}},
    };
    for (const auto& c : cases) {
        Library lib;
        lib.add("x", c.text);
        EXPECT_EQ(lib.tags(), c.tags) << c.text;
    }
}

TEST(TagRule, CountsAndTheMostFrequentSpelling) {
    Library lib;
    for (const char* tags : {"wood", "Wood", "wood, metal", "WOOD", "metal", "Metal", "wood"})
        lib.add("x", tags);
    lib.add("x", "Pino");
    lib.add("x", "pino");  // a tie: the smallest by bytes
    EXPECT_EQ(lib.tags(TagOrder::count),
              (std::vector<std::string>{"wood:5", "metal:3", "Pino:2"}));
    // Edits and deletes move the counts and may change the spelling shown.
    const std::string a = lib.add("x", "WOOD, Pino");
    const std::string b = lib.add("x", "WOOD");
    // wood 3 and WOOD 3: the smaller by bytes is shown.
    EXPECT_EQ(lib.tags(TagOrder::count),
              (std::vector<std::string>{"WOOD:7", "metal:3", "Pino:3"}));
    ASSERT_TRUE(update_asset(lib.conn, a, "x", "WOOD,WOOD", {"3d"}));
    lib.add("x", "wood");
    EXPECT_EQ(lib.tags(TagOrder::count),
              (std::vector<std::string>{"wood:8", "metal:3", "Pino:2"}));
    lib.add("x", "WOOD");
    EXPECT_EQ(lib.tags(TagOrder::count)[0], "WOOD:9");
    ASSERT_TRUE(delete_asset(lib.conn, b));
    ASSERT_TRUE(update_asset(lib.conn, a, "x", "", {"3d"}));
    EXPECT_EQ(lib.tags(TagOrder::count),
              (std::vector<std::string>{"wood:7", "metal:3", "Pino:2"}));
    // The filter is exact by fold: "woo" is no tag, "WOOD" is wood.
    EXPECT_EQ(lib.names(SortOrder::newest, "woo").size(), 0u);
    EXPECT_EQ(lib.names(SortOrder::newest, " WOOD ").size(), 7u);
}

TEST(NameOrder, NumbersAndAccents) {
    Library lib;
    for (const char* name : {"item 10", "f", "école", "Item 1", "ecole", "item 2", "Ecole",
                             "eclair", "2", "10"})
        lib.add(name, "");
    const std::vector<std::string> ascending = {"2",     "10",    "eclair", "ecole",  "Ecole",
                                                "école", "f",     "Item 1", "item 2", "item 10"};
    EXPECT_EQ(lib.names(SortOrder::name_asc), ascending);
    EXPECT_EQ(lib.names(SortOrder::name_desc),
              std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

}  // namespace
}  // namespace kvo::db
