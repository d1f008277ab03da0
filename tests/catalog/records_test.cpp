/*
 * Checks the JSON that to_json makes from the catalogue records: the key order and values of a
 * one-row AssetsPage, the defaults of a default-built page and row, and that AssetFile and
 * AssetImage serialize to the same object.
 */
#include <gtest/gtest.h>

#include "kvo/catalog/records.hpp"

namespace kvo::db {
namespace {

TEST(Records, AssetsPageJsonHasItsKeysInOrder) {
    AssetRow row{"id1",          "Name",       "t a g", "assets/id1/m.fbx",
                 "covers/c.jpg", "1700000000", 2,       {"3d", "image"}};
    AssetsPage page{{row}, 41, 3, 20, 3};
    EXPECT_EQ(to_json(page).dump(),
              R"({"items":[{"id":"id1","name":"Name","tags":"t a g",)"
              R"("asset_rel_path":"assets/id1/m.fbx","cover_rel_path":"covers/c.jpg",)"
              R"("created_at":"1700000000","file_count":2,"categories":["3d","image"]}],)"
              R"("total":41,"page":3,"page_size":20,"total_pages":3})");
    // A default AssetsPage reports page 1 and page_size 1 but 0 total pages.
    AssetsPage empty;
    EXPECT_EQ(to_json(empty).dump(),
              R"({"items":[],"total":0,"page":1,"page_size":1,"total_pages":0})");
    AssetRow bare;
    // A default row still writes categories as an empty array, not null.
    EXPECT_EQ(to_json(bare)["categories"].dump(), "[]");
}

TEST(Records, FileAndImageJsonHaveTheSameShape) {
    AssetFile file{"f", "a", "assets/a/x.obj", 7};
    AssetImage image{"f", "a", "assets/a/x.obj", 7};
    const char* want = R"({"id":"f","asset_id":"a","rel_path":"assets/a/x.obj","position":7})";
    EXPECT_EQ(to_json(file).dump(), want);
    EXPECT_EQ(to_json(image).dump(), want);
}

}  // namespace
}  // namespace kvo::db
