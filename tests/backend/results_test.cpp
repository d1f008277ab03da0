#include <gtest/gtest.h>

#include "kvo/dispatch/results.hpp"
#include "kvo/catalog/records.hpp"

namespace kvo::test {
namespace {

// The listing's own encoder must give exactly the catalogue's JSON form,
// keys in the same order, whatever the rows hold.
TEST(EncodePage, MatchesTheCatalogueJsonForm) {
    db::AssetsPage page;
    page.total = 123;
    page.page = 3;
    page.page_size = 2;
    page.total_pages = 62;
    page.items.push_back({"id-1",
                          "Silla école",
                          "wood, oak",
                          "assets/id-1/a.fbx",
                          "covers/cover_1.jpg",
                          "1700000000",
                          2,
                          {"3d", "image"}});
    page.items.push_back({"id-2", "", "", "", "", "0", 0, {}});
    const Json expected = db::to_json(page);

    const Json encoded = dispatch::encode_page(db::AssetsPage(page));
    EXPECT_EQ(encoded, expected);  // ordered: equal only with the same key order
    EXPECT_EQ(encoded.dump(), expected.dump());

    EXPECT_EQ(dispatch::encode_page(db::AssetsPage{}), db::to_json(db::AssetsPage{}));
}

}  // namespace
}  // namespace kvo::test
