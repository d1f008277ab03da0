// Images and files of an asset: positions, the main path (cover) rule and the
// protected last entry. Files and images follow the same rules, so every case
// runs for both kinds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvo/base/uuid.hpp"
#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

using test::exec_sql;
using test::query_texts;
using Kind = DeleteOutcome::Kind;

// Kind-neutral view of one file or image row, reduced to the three fields the cases compare, so
// one set of tests serves both kinds.
struct Entry {
    std::string id, rel_path;
    std::int64_t position;
};

// One kind (files or images) behind a common face.
struct PartKind {
    // Becomes the suffix of each generated test name, so it must be a valid gtest name such as
    // "files" or "images".
    std::string name;
    // make_asset compares this with "asset_files" to decide which argument of insert_asset
    // receives the paths under test.
    std::string table;
    // Column of assets that main_path reads and that the all-or-nothing tests block with a
    // trigger: asset_rel_path for files, cover_rel_path for images.
    std::string main_column;
    // Takes the asset id and a relative path, and returns the stored entry with the position it
    // was given.
    std::function<Result<Entry>(Connection&, const std::string&, const std::string&)> add;
    std::function<Result<std::vector<Entry>>(Connection&, const std::string&)> list;
    // Takes the asset id and an entry's row id, and returns which of Removed, NotFound or LastOne
    // happened.
    std::function<Result<DeleteOutcome>(Connection&, const std::string&, const std::string&)>
        remove;
};

// An error passes through unchanged; otherwise the shared fields are copied, so both part types
// reduce to Entry.
template <class Part>
Result<Entry> to_entry(Result<Part> part) {
    if (!part) return std::unexpected(part.error());
    return Entry{part->id, part->rel_path, part->position};
}

// Besides converting, it checks that every listed row id is UUID text, with EXPECT so that a bad
// id is reported without ending the test.
template <class Part>
Result<std::vector<Entry>> to_entries(Result<std::vector<Part>> parts) {
    if (!parts) return std::unexpected(parts.error());
    std::vector<Entry> out;
    for (const auto& p : *parts) {
        EXPECT_TRUE(is_uuid_text(p.id));
        out.push_back({p.id, p.rel_path, p.position});
    }
    return out;
}

// Binds the file calls to the common face; images() does the same for the image calls.
PartKind files() {
    return {"files",
            "asset_files",
            "asset_rel_path",
            [](Connection& c, const std::string& a, const std::string& p) {
                return to_entry(add_asset_file(c, a, p));
            },
            [](Connection& c, const std::string& a) { return to_entries(list_asset_files(c, a)); },
            [](Connection& c, const std::string& a, const std::string& f) {
                return delete_asset_file(c, a, f);
            }};
}

PartKind images() {
    return {"images",
            "asset_images",
            "cover_rel_path",
            [](Connection& c, const std::string& a, const std::string& p) {
                return to_entry(add_asset_image(c, a, p));
            },
            [](Connection& c, const std::string& a) { return to_entries(list_asset_images(c, a)); },
            [](Connection& c, const std::string& a, const std::string& i) {
                return delete_asset_image(c, a, i);
            }};
}

// Every test runs once per kind, each time on its own fresh in-memory database.
class AssetParts : public ::testing::TestWithParam<PartKind> {
  protected:
    Connection conn = test::open_or_die(":memory:");
    const PartKind& kind = GetParam();

    // The schema must exist before any helper writes or reads.
    void SetUp() override { ASSERT_TRUE(init_db(conn)); }

    // An asset whose list of this kind holds `paths` at positions 0, 1, ...
    void make_asset(const std::string& id, const std::vector<std::string>& paths) {
        // The other kind always gets exactly one entry, so only the list under test varies between
        // cases.
        std::vector<std::string> other = {"other/" + id};
        // insert_asset takes file paths before cover paths, so for images with {"a", "b"} the call
        // receives files {"other/A"} and covers {"a", "b"}.
        bool is_files = kind.table == "asset_files";
        ASSERT_TRUE(
            insert_asset(conn, id, id, "", is_files ? paths : other, is_files ? other : paths, {}));
    }
    // The id is spliced into the SQL as a quoted literal; "<no asset>" marks a missing row, which
    // keeps it apart from an empty main path.
    std::string main_path(const std::string& id) {
        auto v = query_texts(conn,
                             "SELECT " + kind.main_column + " FROM assets WHERE id = '" + id + "'");
        return v.empty() ? "<no asset>" : v[0];
    }
    // Renders entries as "path@position" in the order list returns them, e.g. "b@1"; a failed list
    // is recorded and yields an empty vector.
    std::vector<std::string> listed(const std::string& id) {
        auto entries = kind.list(conn, id);
        EXPECT_TRUE(entries);
        std::vector<std::string> out;
        for (const auto& e : entries.value_or(std::vector<Entry>{}))
            out.push_back(e.rel_path + "@" + std::to_string(e.position));
        return out;
    }
    std::string id_of(const std::string& asset, const std::string& path) {
        for (const auto& e : kind.list(conn, asset).value_or(std::vector<Entry>{}))
            if (e.rel_path == path) return e.id;
        return "<none>";
    }
};

// Positions are never renumbered: after a@0 is removed b stays at 1, and the main path follows the
// lowest remaining position.
TEST_P(AssetParts, PositionsGrowAndLeaveGaps) {
    make_asset("A", {"a", "b"});
    auto c = kind.add(conn, "A", "c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->position, 2);
    EXPECT_EQ(main_path("A"), "a");

    auto removed = kind.remove(conn, "A", id_of("A", "a"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, Kind::Removed);
    EXPECT_EQ(removed->rel_path, "a");
    EXPECT_EQ(main_path("A"), "b");
    EXPECT_EQ(listed("A"), (std::vector<std::string>{"b@1", "c@2"}));

    // Only two entries remain, yet d gets 3, one past the highest position (2) rather than the
    // count.
    auto d = kind.add(conn, "A", "d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->position, 3);
    EXPECT_EQ(main_path("A"), "b");

    // Removing one that is not first leaves the main path on the first.
    ASSERT_EQ(kind.remove(conn, "A", id_of("A", "c"))->kind, Kind::Removed);
    EXPECT_EQ(main_path("A"), "b");
    EXPECT_EQ(listed("A"), (std::vector<std::string>{"b@1", "d@3"}));
}

// An empty list gives an empty main path, and the first add fills it.
TEST_P(AssetParts, FirstEntryOfAnEmptyListBecomesTheMainPath) {
    make_asset("E", {});
    EXPECT_EQ(main_path("E"), "");
    auto first = kind.add(conn, "E", "first");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->position, 0);
    EXPECT_EQ(main_path("E"), "first");

    // No asset row: the entry is still stored, at position 0, and nothing else changes.
    auto orphan = kind.add(conn, "ghost", "g");
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->position, 0);
    EXPECT_EQ(listed("ghost"), (std::vector<std::string>{"g@0"}));
}

struct DeleteCase {
    std::string label;
    std::vector<std::string> paths;  // the asset's entries before the removal
    std::string asset;               // asset id passed
    std::string entry;               // path whose row id is passed ("" = unknown id)
    Kind want;
};

// LastOne guards an asset's only entry whatever id is passed, even when it has none; with two
// entries, any id that is not one of this asset's gives NotFound.
TEST_P(AssetParts, DeleteOutcomes) {
    const DeleteCase cases[] = {
        {"only entry, its own id", {"x"}, "A", "x", Kind::LastOne},
        {"only entry, unknown id", {"x"}, "A", "", Kind::LastOne},
        {"only entry, other asset's id", {"x"}, "A", "other", Kind::LastOne},
        {"no entries at all", {}, "A", "", Kind::LastOne},
        {"two entries, unknown id", {"x", "y"}, "A", "", Kind::NotFound},
        {"two entries, other asset's id", {"x", "y"}, "A", "other", Kind::NotFound},
        {"two entries, id given with the wrong asset", {"x", "y"}, "B", "x", Kind::NotFound},
        {"two entries, second", {"x", "y"}, "A", "y", Kind::Removed},
    };
    // Tables are cleared each round so cases share no rows; B always holds two entries, both as
    // the foreign asset and to check that it is left alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        exec_sql(conn, "DELETE FROM assets; DELETE FROM asset_files; DELETE FROM asset_images;");
        make_asset("A", c.paths);
        make_asset("B", {"other", "other2"});
        // "" gives a fresh random UUID that matches no row, "other" gives B's row, and anything
        // else gives A's row with that path; the wrong-asset case passes A's x together with asset
        // B.
        std::string entry_id = c.entry.empty()      ? new_uuid_v4()
                               : c.entry == "other" ? id_of("B", "other")
                                                    : id_of("A", c.entry);
        auto before_a = listed("A");
        auto before_b = listed("B");
        auto outcome = kind.remove(conn, c.asset, entry_id);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->kind, c.want);
        // A removal returns the removed path and shrinks A by one; every other outcome leaves A's
        // paths and positions as they were.
        if (c.want == Kind::Removed) {
            EXPECT_EQ(outcome->rel_path, c.entry);
            EXPECT_EQ(listed("A").size(), before_a.size() - 1);
        } else {
            EXPECT_EQ(listed("A"), before_a);
        }
        EXPECT_EQ(listed("B"), before_b);
    }
}

// An unknown asset yields an empty list, not an error.
TEST_P(AssetParts, ListOfUnknownAssetIsEmpty) {
    auto entries = kind.list(conn, "nobody");
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

// A failure in the middle of a removal leaves the row and the main path as they were.
TEST_P(AssetParts, DeleteIsAllOrNothing) {
    make_asset("A", {"a", "b"});
    // Any update of the main column aborts, so removing the first entry fails where it has to
    // re-point the main path to b.
    exec_sql(conn, "CREATE TRIGGER refuse BEFORE UPDATE OF " + kind.main_column +
                       " ON assets BEGIN SELECT RAISE(ABORT, 'no re-point'); END");
    auto outcome = kind.remove(conn, "A", id_of("A", "a"));
    ASSERT_FALSE(outcome);
    // The trigger's RAISE message reaches the caller unchanged.
    EXPECT_EQ(outcome.error().message, "no re-point");
    EXPECT_EQ(listed("A"), (std::vector<std::string>{"a@0", "b@1"}));
    EXPECT_EQ(main_path("A"), "a");
}

// A failure while setting the first entry as main path removes the new row too.
TEST_P(AssetParts, AddIsAllOrNothing) {
    // Adding to an empty list must set the main path, which the trigger below refuses.
    make_asset("E", {});
    exec_sql(conn, "CREATE TRIGGER refuse BEFORE UPDATE OF " + kind.main_column +
                       " ON assets BEGIN SELECT RAISE(ABORT, 'no main path'); END");
    auto added = kind.add(conn, "E", "first");
    ASSERT_FALSE(added);
    // An empty list shows that the inserted row was rolled back along with the failed update.
    EXPECT_TRUE(listed("E").empty());
    EXPECT_EQ(main_path("E"), "");
}

// Gives test names such as Kinds/AssetParts.DeleteOutcomes/files.
INSTANTIATE_TEST_SUITE_P(Kinds, AssetParts, ::testing::Values(files(), images()),
                         [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace kvo::db
