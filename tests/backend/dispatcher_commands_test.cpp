// The seventeen commands through the dispatcher: recognition, every
// command's success shape and its failure messages.

#include <gtest/gtest.h>

#include <string>

#include "command_table.hpp"
#include "test_support.hpp"

namespace kvo::test {
namespace {

// The keys every catalogue row carries, compared in this order through keys_of, both in
// create_catalog_asset's answer and in each item of a listing page.
const std::vector<std::string> kRowKeys = {
    "id",         "name",       "tags",      "asset_rel_path", "cover_rel_path",
    "created_at", "file_count", "categories"};
// The keys of one image or file entry, shared by the list, add and remove commands in
// ImagesAndFilesShapesAndMessages.
const std::vector<std::string> kEntryKeys = {"id", "asset_id", "rel_path", "position"};

// A library folder and the AppState of one process, with helpers that call
// the dispatcher and unwrap the answer.
class Dispatcher : public testing::Test {
  protected:
    // A fresh temporary folder for each test; it becomes a library root only when open_library or
    // a library command names it.
    TempDir root;
    // Each test gets its own state, so a lock poisoned or a library selected in one test never
    // reaches another; until select_library_database succeeds, commands use an in-memory
    // catalogue.
    std::shared_ptr<server::AppState> state = in_memory_state();

    // Expects success; on failure the test is marked failed but carries on with a null Json. A
    // message streamed after EXPECT_* is built only when the expectation fails, so answer.error()
    // is read only on an error result.
    Json ok(std::string_view cmd, const Json& args = Json::object()) {
        auto answer = dispatch::dispatch(cmd, args, *state);
        EXPECT_TRUE(answer) << cmd << ": " << answer.error().message;
        return answer ? *answer : Json();
    }
    // Mirror of ok: expects failure and returns its message, or an empty string on an unexpected
    // success; answer->dump() runs only in that failing case, where a value exists.
    std::string error(std::string_view cmd, const Json& args = Json::object()) {
        auto answer = dispatch::dispatch(cmd, args, *state);
        EXPECT_FALSE(answer) << cmd << " succeeded with " << answer->dump();
        return answer ? std::string() : answer.error().message;
    }

    // Both steps must succeed; afterwards catalogue commands read and write root's database
    // instead of the in-memory one.
    void open_library() {
        ok("ensure_library_dirs", {{"rootDir", root.str()}});
        ok("select_library_database", {{"rootDir", root.str()}});
    }
    // Every asset made here is named "Chair" with tags "wood", which the "CHAIR" search in
    // ListPassesSearchAndTypeFilter relies on; categories default to an empty array.
    Json create(const std::string& id, Json files, Json covers, Json categories = Json::array()) {
        return ok("create_catalog_asset", {{"input",
                                            {{"id", id},
                                             {"name", "Chair"},
                                             {"tags", "wood"},
                                             {"asset_rel_paths", files},
                                             {"cover_rel_paths", covers},
                                             {"categories", categories}}}});
    }
    // Starts from page 1 of 48 and lets extra add or override keys through update, so
    // list({{"sort", "name_asc"}}) keeps both page numbers and adds the sort.
    Json list(Json extra = Json::object()) {
        Json args = {{"page", 1}, {"pageSize", 48}};
        args.update(extra);
        return ok("list_catalog_assets", args);
    }
};

TEST_F(Dispatcher, RecognisesExactlyTheEighteenNames) {
    const std::string not_found = " not found";
    // The table holds 18 entries; each is sent with empty arguments, and whether it succeeds or is
    // refused for its arguments, its message must not end in " not found", the suffix of the
    // unknown-command message.
    ASSERT_EQ(dispatch::command_table().size(), 18u);
    for (const auto& command : dispatch::command_table()) {
        auto answer = dispatch::dispatch(command.name, Json::object(), *state);
        EXPECT_TRUE(answer || !answer.error().message.ends_with(not_found)) << command.name;
    }
    // A changed case, a space on either side, the empty name, a bare prefix, a name one letter
    // short and a dotted name are all unknown, so lookup is exact byte for byte.
    for (const char* name :
         {"Catalog_health", "CATALOG_HEALTH", "catalog_health ", " catalog_health", "", "catalog",
          "list_catalog_asset", "dialog.open"}) {
        EXPECT_EQ(error(name), "command " + std::string(name) + " not found");
    }
    // A 15-byte view whose last byte is NUL must not match catalog_health, so names are compared
    // at full length; the message keeps the NUL: 8 bytes of "command " plus 15 plus 10 of " not
    // found" make 33.
    EXPECT_EQ(error(std::string_view("catalog_health\0", 15)),
              std::string("command catalog_health\0 not found", 33));
}

TEST_F(Dispatcher, CatalogHealthIsTrueWhateverTheState) {
    EXPECT_EQ(ok("catalog_health"), Json(true));
    EXPECT_EQ(ok("catalog_health", Json::array({1, 2})), Json(true));  // takes no arguments
    // A refused library selection leaves the health answer unchanged.
    EXPECT_EQ(error("select_library_database", {{"rootDir", (root.path() / "missing").string()}}),
              "La carpeta seleccionada no existe");
    EXPECT_EQ(ok("catalog_health"), Json(true));
    // A throwing callback makes with_connection rethrow, which
    // PoisonedLockStopsCatalogueCommandsOnly shows poisons the lock; catalog_health still answers
    // true after it.
    EXPECT_THROW(state->with_connection(
                     [](db::Connection&) -> Result<void> { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    EXPECT_EQ(ok("catalog_health"), Json(true));
}

TEST_F(Dispatcher, WorksOnTheInMemoryCatalogueUntilALibraryIsSelected) {
    // With no library selected the listing comes from the in-memory catalogue; an empty one still
    // reports page 1 and page_size 48, with total_pages 0 rather than 1.
    const Json empty = list();
    EXPECT_EQ(keys_of(empty),
              (std::vector<std::string>{"items", "total", "page", "page_size", "total_pages"}));
    EXPECT_EQ(
        empty,
        Json::parse(R"({"items": [], "total": 0, "page": 1, "page_size": 48, "total_pages": 0})"));
    create("before", Json::array({"assets/before/a.obj"}), Json::array({"covers/c.jpg"}));
    EXPECT_EQ(list()["total"], 1);

    // Selecting a library switches to its own empty database; the asset made in memory is not
    // carried over, so the total falls from 1 to 0.
    open_library();
    EXPECT_EQ(list()["total"], 0);
}

TEST_F(Dispatcher, LibraryCommandsAnswerNullAndPaths) {
    // A root that does not exist is refused rather than created; only the subfolders are made.
    EXPECT_EQ(error("ensure_library_dirs", {{"rootDir", (root.path() / "nope").string()}}),
              "Root dir no existe");
    // Success answers JSON null, not an object, and leaves assets and covers as directories under
    // root.
    const Json dirs = ok("ensure_library_dirs", {{"rootDir", root.str()}});
    EXPECT_TRUE(dirs.is_null());
    EXPECT_TRUE(fs::is_directory(root.path() / "assets"));
    EXPECT_TRUE(fs::is_directory(root.path() / "covers"));

    // The answer is the database file's path, root/kvo-db/lumbrel.sqlite, and the file exists once
    // the command returns.
    const Json db_path = ok("select_library_database", {{"rootDir", root.str()}});
    ASSERT_TRUE(db_path.is_string());
    EXPECT_EQ(fs::path(db_path.get<std::string>()), root.path() / "kvo-db" / "lumbrel.sqlite");
    EXPECT_TRUE(fs::is_regular_file(root.path() / "kvo-db" / "lumbrel.sqlite"));

    const std::string id = "0b7a4c1e-2f35-4d8a-9b6c-1d2e3f4a5b6c";
    write_file(root.path() / "in" / "model.fbx", "mesh");
    // Unknown keys inside input such as "ignored" are accepted; the copy lands in
    // assets/<asset_id>/ under the source's file name, and the answer gives that path relative to
    // root.
    const Json copied =
        ok("copy_asset_file", {{"input",
                                {{"root_dir", root.str()},
                                 {"source_path", (root.path() / "in" / "model.fbx").string()},
                                 {"asset_id", id},
                                 {"ignored", true}}}});
    EXPECT_EQ(copied, Json({{"asset_rel_path", "assets/" + id + "/model.fbx"}}));
    EXPECT_EQ(read_file(root.path() / "assets" / id / "model.fbx"), "mesh");
    EXPECT_EQ(error("copy_asset_file", {{"input",
                                         {{"root_dir", root.str()},
                                          {"source_path", (root.path() / "in" / "no.fbx").string()},
                                          {"asset_id", id}}}}),
              "El archivo source_path no existe");

    write_file(root.path() / "in" / "cover.png", small_png());
    // The cover's name is generated: only its covers/cover_ prefix and .jpg suffix are fixed, so
    // the test reads the path back from the answer.
    const Json cover = ok("import_cover_to_library",
                          {{"rootDir", root.str()},
                           {"coverSourcePath", (root.path() / "in" / "cover.png").string()}});
    ASSERT_TRUE(cover.is_string());
    const std::string cover_path = cover.get<std::string>();
    EXPECT_TRUE(cover_path.starts_with("covers/cover_") && cover_path.ends_with(".jpg"))
        << cover_path;
    // Reads the stored file's first two bytes, so the check covers what was written and not only
    // the .jpg name.
    EXPECT_EQ(read_file(root.path() / cover_path).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(error("import_cover_to_library",
                    {{"rootDir", root.str()},
                     {"coverSourcePath", (root.path() / "in" / "none.png").string()}}),
              "El archivo de portada no existe");

    // Deleting one file by its rel_path answers null and removes it.
    EXPECT_TRUE(
        ok("delete_local_file", {{"input", {{"root_dir", root.str()}, {"rel_path", cover_path}}}})
            .is_null());
    EXPECT_FALSE(fs::exists(root.path() / cover_path));
    // With the asset id, one model path and an empty cover list, the call answers null and
    // afterwards assets/<id> itself is gone, not only the listed file.
    EXPECT_TRUE(ok("delete_local_files", {{"input",
                                           {{"root_dir", root.str()},
                                            {"asset_id", id},
                                            {"asset_rel_paths", {"assets/" + id + "/model.fbx"}},
                                            {"cover_rel_paths", Json::array()}}}})
                    .is_null());
    EXPECT_FALSE(fs::exists(root.path() / "assets" / id));
}

TEST_F(Dispatcher, CreateTrimsIdNameAndTagsButNotTheLists) {
    open_library();
    // The id, name and tags lose the multibyte sequences and the spaces, tab and newline at their
    // ends, so trimming reaches beyond ASCII blanks; path lists and categories are kept as sent,
    // padding and the empty category included, and "extra" is ignored.
    const Json row =
        ok("create_catalog_asset", {{"input",
                                     {{"id", "\xE3\x80\x80 a1\t"},
                                      {"name", "\xC2\xA0 Old chair \n"},
                                      {"tags", " wood, oak "},
                                      {"asset_rel_paths", {" assets/a1/x.obj", "assets/a1/y.mtl"}},
                                      {"cover_rel_paths", {"covers/c.jpg "}},
                                      {"categories", {"3d", ""}},
                                      {"extra", {{"deep", {1, 2, 3}}}}}}});
    EXPECT_EQ(keys_of(row), kRowKeys);
    EXPECT_EQ(row["id"], "a1");
    EXPECT_EQ(row["name"], "Old chair");
    EXPECT_EQ(row["tags"], "wood, oak");
    // asset_rel_path and cover_rel_path are the first entries of the sent lists, untrimmed, and
    // file_count 2 is the number of asset_rel_paths.
    EXPECT_EQ(row["asset_rel_path"], " assets/a1/x.obj");
    EXPECT_EQ(row["cover_rel_path"], "covers/c.jpg ");
    EXPECT_EQ(row["file_count"], 2);
    EXPECT_EQ(row["categories"], Json({"3d", ""}));
    EXPECT_TRUE(row["created_at"].is_string());

    // A listed item has the same shape as create's answer, so the two can be compared key for key.
    const Json page = list();
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(keys_of(page["items"][0]), kRowKeys);
    EXPECT_EQ(page["items"][0]["id"], "a1");

    // A database error reaches the caller as SQLite's own text.
    const std::string duplicate =
        error("create_catalog_asset", {{"input",
                                        {{"id", "a1"},
                                         {"name", "again"},
                                         {"tags", ""},
                                         {"asset_rel_paths", Json::array()},
                                         {"cover_rel_paths", Json::array()},
                                         {"categories", Json::array()}}}});
    // The refused insert leaves the first row alone: the total stays at 1.
    EXPECT_NE(duplicate.find("UNIQUE constraint failed"), std::string::npos) << duplicate;
    EXPECT_EQ(list()["total"], 1);
}

TEST_F(Dispatcher, UpdateTrimsNameAndTagsAndLooksTheIdUpUnchanged) {
    open_library();
    create("a1", Json::array({"assets/a1/x.obj"}), Json::array({"covers/c.jpg"}));
    // Update also replaces the categories; name and tags are trimmed as in create, the trailing
    // multibyte sequence of the name included.
    const Json done = ok("update_catalog_asset", {{"input",
                                                   {{"id", "a1"},
                                                    {"name", "  Table\xE2\x80\x83"},
                                                    {"tags", "\toak "},
                                                    {"categories", {"3d", "image"}}}}});
    EXPECT_TRUE(done.is_null());  // null, never {}
    EXPECT_EQ(done.dump(), "null");
    const Json item = list()["items"][0];
    EXPECT_EQ(item["name"], "Table");
    EXPECT_EQ(item["tags"], "oak");
    EXPECT_EQ(item["categories"], Json({"3d", "image"}));

    const Json padded_id = {
        {"input", {{"id", " a1"}, {"name", "x"}, {"tags", ""}, {"categories", Json::array()}}}};
    // The id is matched exactly as sent: " a1" finds no row, the error is "asset not found", and
    // the stored name stays "Table".
    EXPECT_EQ(error("update_catalog_asset", padded_id), "asset not found");
    EXPECT_EQ(list()["items"][0]["name"], "Table");
}

TEST_F(Dispatcher, ListPassesSearchAndTypeFilter) {
    open_library();
    create("a1", Json::array({"assets/a1/x.obj"}), Json::array({"covers/1.jpg"}), {"3d"});
    create("a2", Json::array({"assets/a2/y.png"}), Json::array({"covers/2.jpg"}), {"image"});
    // The listing without search or fileType is the baseline; sending both as null must give the
    // identical page.
    const Json absent = list();
    EXPECT_EQ(list({{"search", nullptr}, {"fileType", nullptr}}), absent);
    // Empty strings act as no filter, so both assets count.
    EXPECT_EQ(list({{"search", ""}, {"fileType", ""}})["total"], 2);
    EXPECT_EQ(list({{"fileType", "image"}})["total"], 1);
    // "Image" is not taken as "image": it does not narrow the listing, and both assets count.
    EXPECT_EQ(list({{"fileType", "Image"}})["total"], 2);
    // Search ignores case: both helper-made assets are named "Chair", so "CHAIR" finds both and
    // "sofa" none.
    EXPECT_EQ(list({{"search", "CHAIR"}})["total"], 2);
    EXPECT_EQ(list({{"search", "sofa"}})["total"], 0);
    // Out-of-range numbers are the listing's to clamp, not refused here.
    const Json clamped = ok("list_catalog_assets", {{"page", -5}, {"pageSize", 0}});
    EXPECT_EQ(clamped["page"], 1);
    EXPECT_EQ(clamped["page_size"], 1);
    // INT64_MAX is accepted; a page far past the end answers an empty items array while total
    // still counts both assets.
    const Json far = ok("list_catalog_assets", {{"page", INT64_MAX}, {"pageSize", 48}});
    EXPECT_EQ(far["items"], Json::array());
    EXPECT_EQ(far["total"], 2);
}

TEST_F(Dispatcher, ListTakesSortAndTagAndTagsAreListed) {
    open_library();
    struct Asset {
        const char* id;
        const char* name;
        const char* tags;
    };
    // Names mix case and numbers, and tags mix case, padding and empty pieces, so sorting and tag
    // matching are both exercised.
    for (const Asset& a : {Asset{"a1", "Silla 10", "Madera, metal"}, Asset{"a2", "silla 2", "madera"},
                           Asset{"a3", "Mesa", " Metal ,,"}}) {
        ok("create_catalog_asset", {{"input",
                                     {{"id", a.id},
                                      {"name", a.name},
                                      {"tags", a.tags},
                                      {"asset_rel_paths", {std::string("assets/") + a.id + "/x.obj"}},
                                      {"cover_rel_paths", {std::string("covers/") + a.id + ".jpg"}},
                                      {"categories", {"3d"}}}}});
    }
    auto names = [](const Json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["name"]);
        return out;
    };
    // "silla 2" comes before "Silla 10": case is ignored and digits compare as numbers, since
    // plain byte order would give Mesa, Silla 10, silla 2.
    EXPECT_EQ(names(list({{"sort", "name_asc"}})), (std::vector<std::string>{"Mesa", "silla 2", "Silla 10"}));
    // The tag filter ignores case: "MADERA" matches "Madera" in a1 and "madera" in a2, and
    // descending name order then puts "Silla 10" first.
    EXPECT_EQ(names(list({{"sort", "name_desc"}, {"tag", "MADERA"}})),
              (std::vector<std::string>{"Silla 10", "silla 2"}));
    // A null sort gives the same page as "newest", the default order.
    EXPECT_EQ(list({{"sort", nullptr}}), list({{"sort", "newest"}}));
    // Tag and search combine: a1 also carries metal, but only "Mesa" matches the search.
    EXPECT_EQ(list({{"tag", "metal"}, {"search", "mesa"}})["total"], 1);
    // Any sort outside the four names is refused, and the message lists all four.
    EXPECT_EQ(error("list_catalog_assets", {{"page", 1}, {"pageSize", 48}, {"sort", "name"}}),
              "invalid args `sort` for command `list_catalog_assets`: expected one of \"newest\", "
              "\"oldest\", \"name_asc\", \"name_desc\"");

    // Tags are split on commas, trimmed and stripped of empty pieces, so " Metal ,," yields only
    // "Metal"; "Madera" and "madera" fold into one tag of count 2, and total counts distinct tags.
    EXPECT_EQ(ok("list_catalog_tags"),
              Json::parse(R"({"tags": [{"tag": "Madera", "count": 2}, {"tag": "Metal", "count": 2}],
                              "total": 2})"));  // equal counts: the smaller spelling by bytes
    // A prefix of "me", case ignored, keeps only Metal, since "Madera" starts with "ma".
    EXPECT_EQ(ok("list_catalog_tags", {{"order", "name"}, {"prefix", "me"}, {"limit", 5}}),
              Json::parse(R"({"tags": [{"tag": "Metal", "count": 2}], "total": 1})"));
    // total counts every match before the limit: "ADE" finds Madera, limit 0 returns no tags, and
    // total is still 1.
    EXPECT_EQ(ok("list_catalog_tags", {{"contains", "ADE"}, {"limit", 0}}),
              Json::parse(R"({"tags": [], "total": 1})"));
    EXPECT_EQ(error("list_catalog_tags", {{"order", "size"}}),
              "invalid args `order` for command `list_catalog_tags`: expected one of \"count\", \"name\"");
    // limit must lie from 0 to 10000, so 10001 is refused with the range in the message.
    EXPECT_EQ(error("list_catalog_tags", {{"limit", 10001}}),
              "invalid args `limit` for command `list_catalog_tags`: expected an integer from 0 to 10000");
    // limit must be a JSON integer; the string "5" is not converted.
    EXPECT_EQ(error("list_catalog_tags", {{"limit", "5"}}),
              "invalid args `limit` for command `list_catalog_tags`: expected a 64-bit integer, found a string");
}

TEST_F(Dispatcher, ImagesAndFilesShapesAndMessages) {
    open_library();
    create("a1", Json::array({"assets/a1/x.obj"}), Json::array({"covers/1.jpg"}));

    // One row per entry kind, so the same checks run for images and files: the command names, the
    // id argument's key, the asset row field that shows the first entry, and the two refusal
    // messages.
    struct Kind {
        const char* list;
        const char* add;
        const char* remove;
        const char* id_key;
        const char* main_key;
        const char* last_one;
        const char* not_found;
    };
    const Kind kinds[] = {
        {"list_catalog_images", "add_catalog_image", "delete_catalog_image", "imageId",
         "cover_rel_path", "Un asset necesita al menos una imagen", "image not found"},
        {"list_catalog_files", "add_catalog_file", "delete_catalog_file", "fileId",
         "asset_rel_path", "Un asset necesita al menos un archivo", "file not found"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.list);
        // Each asset starts with exactly one entry of each kind, from the single path given to
        // create.
        const Json first = ok(k.list, {{"assetId", "a1"}});
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(keys_of(first[0]), kEntryKeys);
        const std::string first_id = first[0]["id"];
        const std::string first_path = first[0]["rel_path"];

        // Only one entry: refused whatever id is named.
        EXPECT_EQ(error(k.remove, {{"assetId", "a1"}, {k.id_key, first_id}}), k.last_one);
        // "nope" gets the same message, so the count is checked before the id is looked up; once a
        // second entry exists the same call gives not_found.
        EXPECT_EQ(error(k.remove, {{"assetId", "a1"}, {k.id_key, "nope"}}), k.last_one);

        // Unlike create's path lists, relPath is trimmed at both ends here, and the new entry
        // takes position 1 after the existing one.
        const Json added = ok(k.add, {{"assetId", "a1"}, {"relPath", "\xC2\xA0 more/b.bin \t"}});
        EXPECT_EQ(keys_of(added), kEntryKeys);
        EXPECT_EQ(added["asset_id"], "a1");
        EXPECT_EQ(added["rel_path"], "more/b.bin");
        EXPECT_EQ(added["position"], 1);
        EXPECT_EQ(ok(k.list, {{"assetId", "a1"}}).size(), 2u);

        EXPECT_EQ(error(k.remove, {{"assetId", "a1"}, {k.id_key, "nope"}}), k.not_found);
        // Asset "other" has no entries, so it is refused as the last one even though first_id
        // exists under a1: entries are counted for the named asset.
        EXPECT_EQ(error(k.remove, {{"assetId", "other"}, {k.id_key, first_id}}), k.last_one);

        // Removing answers only the deleted entry's rel_path; the asset row's main field then
        // shows the remaining entry.
        const Json removed = ok(k.remove, {{"assetId", "a1"}, {k.id_key, first_id}});
        EXPECT_EQ(removed, Json({{"rel_path", first_path}}));
        EXPECT_EQ(list()["items"][0][k.main_key], "more/b.bin");
        // Listing entries of an unknown asset gives an empty array, not an error.
        EXPECT_EQ(ok(k.list, {{"assetId", "missing"}}), Json::array());
    }
}

TEST_F(Dispatcher, DeleteAnswersThePathsThenAssetNotFound) {
    open_library();
    create("a1", Json::array({"assets/a1/x.obj", "assets/a1/y.mtl"}),
           Json::array({"covers/1.jpg", "covers/2.jpg"}));
    // Delete answers the asset's file and cover paths in the order create received them.
    const Json deleted = ok("delete_catalog_asset", {{"id", "a1"}});
    EXPECT_EQ(keys_of(deleted), (std::vector<std::string>{"asset_rel_paths", "cover_rel_paths"}));
    EXPECT_EQ(deleted["asset_rel_paths"], Json({"assets/a1/x.obj", "assets/a1/y.mtl"}));
    EXPECT_EQ(deleted["cover_rel_paths"], Json({"covers/1.jpg", "covers/2.jpg"}));
    // The row is gone after the first delete, so a second one is refused and the listing is empty.
    EXPECT_EQ(error("delete_catalog_asset", {{"id", "a1"}}), "asset not found");
    EXPECT_EQ(list()["total"], 0);
}

TEST_F(Dispatcher, PoisonedLockStopsCatalogueCommandsOnly) {
    open_library();
    // The throwing callback leaves the connection lock poisoned for every later call in this test.
    EXPECT_THROW(state->with_connection(
                     [](db::Connection&) -> Result<void> { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    // Commands that reach the database, a library selection included, each with arguments that
    // parse.
    const Json calls[] = {
        {{"cmd", "list_catalog_assets"}, {"args", {{"page", 1}, {"pageSize", 48}}}},
        {{"cmd", "update_catalog_asset"},
         {"args",
          {{"input", {{"id", "a"}, {"name", "n"}, {"tags", ""}, {"categories", Json::array()}}}}}},
        {{"cmd", "delete_catalog_asset"}, {"args", {{"id", "a"}}}},
        {{"cmd", "list_catalog_files"}, {"args", {{"assetId", "a"}}}},
        {{"cmd", "add_catalog_image"}, {"args", {{"assetId", "a"}, {"relPath", "covers/x.jpg"}}}},
        {{"cmd", "delete_catalog_file"}, {"args", {{"assetId", "a"}, {"fileId", "f"}}}},
        {{"cmd", "select_library_database"}, {"args", {{"rootDir", root.str()}}}},
    };
    // Each fails with the poisoned-lock message rather than a not-found or validation error, so
    // the lock is checked before the asset lookup.
    for (const Json& c : calls)
        EXPECT_EQ(error(c["cmd"].get<std::string>(), c["args"]), "database lock poisoned")
            << c["cmd"];
    // ensure_library_dirs does not need the lock and still answers null.
    EXPECT_TRUE(ok("ensure_library_dirs", {{"rootDir", root.str()}}).is_null());
}

}  // namespace
}  // namespace kvo::test
