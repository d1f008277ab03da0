// The listing served by the catalogue's additions must give exactly what the
// stored format's own statements give (with the search fold, the tag filter,
// each order and the fixed tie-break: equal keys, higher rowid first), and
// the tag list exactly the counts of every asset's tags, whoever wrote the
// file and however an earlier opening ended.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kvo/catalog/db.hpp"
#include "support.hpp"

namespace kvo::db {
namespace {

using test::exec_sql;
using test::query_int;

// The stored format's listing, word for word, with the search fold on both
// sides and the tie-break: the reference every listing is compared with.
AssetsPage reference(Connection& ref, std::int64_t page, std::int64_t page_size,
                     const std::optional<std::string>& search,
                     const std::optional<std::string>& type, SortOrder order = SortOrder::newest,
                     const std::optional<std::string>& tag = std::nullopt) {
    page_size = std::clamp<std::int64_t>(page_size, 1, 200);
    if (page < 1) page = 1;
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page_size, page - 1, &offset))
        offset = std::numeric_limits<std::int64_t>::max();
    std::string where;
    std::vector<std::string> values;
    if (search) {
        // The terms of these tests carry only ASCII blanks around them.
        std::string term = *search;
        term.erase(0, term.find_first_not_of(' '));
        term.erase(term.find_last_not_of(' ') + 1);
        if (!term.empty()) {
            where = "WHERE (kvo_fold(name) LIKE '%' || kvo_fold(?) || '%' OR kvo_fold(tags) LIKE "
                    "'%' || kvo_fold(?) || '%')";
            values = {term, term};
        }
    }
    if (type && (*type == "3d" || *type == "image" || *type == "video" || *type == "audio" ||
                 *type == "document")) {
        where += where.empty() ? "WHERE " : " AND ";
        where += "(',' || categories || ',') LIKE ?";
        values.push_back("%," + *type + ",%");
    }
    if (tag) {
        // The tags of these tests carry only ASCII blanks around them.
        std::string wanted = *tag;
        wanted.erase(0, wanted.find_first_not_of(' '));
        wanted.erase(wanted.find_last_not_of(' ') + 1);
        if (!wanted.empty()) {
            where += where.empty() ? "WHERE " : " AND ";
            where += "kvo_tag_in(tags, kvo_fold(?))";
            values.push_back(wanted);
        }
    }
    const char* order_by = order == SortOrder::newest   ? "created_at DESC"
                           : order == SortOrder::oldest ? "created_at ASC"
                           : order == SortOrder::name_asc ? "name COLLATE kvo_name ASC"
                                                          : "name COLLATE kvo_name DESC";
    auto prepare = [&](const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(ref.handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sqlite3_errmsg(ref.handle());
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        return s;
    };
    AssetsPage out;
    out.page = page;
    out.page_size = page_size;
    sqlite3_stmt* count = prepare("SELECT COUNT(*) FROM assets " + where);
    EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
    out.total = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    out.total_pages = (out.total + page_size - 1) / page_size;
    sqlite3_stmt* rows = prepare(
        "SELECT id, name, tags, (SELECT COUNT(*) FROM asset_files f WHERE f.asset_id = "
        "assets.id), categories FROM assets " +
        where + " ORDER BY " + order_by + ", rowid DESC LIMIT ? OFFSET ?");
    sqlite3_bind_int64(rows, static_cast<int>(values.size()) + 1, page_size);
    sqlite3_bind_int64(rows, static_cast<int>(values.size()) + 2, offset);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        AssetRow row;
        row.id = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
        row.name = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
        row.tags = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
        row.file_count = sqlite3_column_int64(rows, 3);
        row.categories = {reinterpret_cast<const char*>(sqlite3_column_text(rows, 4))};
        out.items.push_back(std::move(row));
    }
    sqlite3_finalize(rows);
    return out;
}

constexpr SortOrder kOrders[] = {SortOrder::newest, SortOrder::oldest, SortOrder::name_asc,
                                 SortOrder::name_desc};

std::string describe(const std::optional<std::string>& search,
                     const std::optional<std::string>& type, std::int64_t page,
                     std::int64_t size, SortOrder order, const std::optional<std::string>& tag) {
    return "search=" + search.value_or("<none>") + " type=" + type.value_or("<none>") +
           " tag=" + tag.value_or("<none>") + " order=" + std::to_string(static_cast<int>(order)) +
           " page=" + std::to_string(page) + " size=" + std::to_string(size);
}

// Compares one listing both ways; false on the first difference.
bool same_listing(Connection& conn, Connection& ref, std::int64_t page, std::int64_t size,
                  const std::optional<std::string>& search,
                  const std::optional<std::string>& type, SortOrder order = SortOrder::newest,
                  const std::optional<std::string>& tag = std::nullopt) {
    auto ours = list_assets(conn, page, size, search, type, order, tag);
    const AssetsPage want = reference(ref, page, size, search, type, order, tag);
    const std::string what = describe(search, type, page, size, order, tag);
    if (!ours) {
        ADD_FAILURE() << what << ": " << ours.error().message;
        return false;
    }
    EXPECT_EQ(ours->total, want.total) << what;
    EXPECT_EQ(ours->total_pages, want.total_pages) << what;
    EXPECT_EQ(ours->page, want.page) << what;
    EXPECT_EQ(ours->page_size, want.page_size) << what;
    std::vector<std::string> got_ids, want_ids;
    for (const auto& row : ours->items) got_ids.push_back(row.id);
    for (const auto& row : want.items) want_ids.push_back(row.id);
    EXPECT_EQ(got_ids, want_ids) << what;
    if (got_ids == want_ids) {
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            EXPECT_EQ(ours->items[i].name, want.items[i].name) << what;
            EXPECT_EQ(ours->items[i].tags, want.items[i].tags) << what;
            EXPECT_EQ(ours->items[i].file_count, want.items[i].file_count) << what;
        }
    }
    return !::testing::Test::HasFailure();
}

// Whether listings are answered from the additions right now: a type bit
// changed in kvo_entry alone (recorded as changed there, so that the display
// order is read again) shows in the type filter only if they are used.
// The change is undone before returning.
bool served_by_additions(Connection& conn) {
    // Writes still recorded are taken in first, so that the flip below is the
    // only difference.
    if (!list_assets(conn, 1, 1, std::nullopt, std::nullopt)) return false;
    const std::int64_t rid = query_int(conn, "SELECT MIN(rid) FROM kvo_entry");
    const std::int64_t kinds = query_int(conn, "SELECT kinds FROM kvo_entry WHERE rid = " +
                                                   std::to_string(rid));
    auto set_kinds = [&](std::int64_t value) {
        exec_sql(conn, "UPDATE kvo_entry SET kinds = " + std::to_string(value) +
                           " WHERE rid = " + std::to_string(rid) +
                           "; INSERT OR IGNORE INTO kvo_order_changed VALUES (" +
                           std::to_string(rid) +
                           "); UPDATE kvo_state SET value = value + 1 WHERE key = 'generation'");
    };
    set_kinds(kinds ^ 8);  // flip "audio"
    auto page = list_assets(conn, 1, 1, std::nullopt, "audio");
    const std::int64_t stored = query_int(
        conn, "SELECT COUNT(*) FROM assets WHERE (',' || categories || ',') LIKE '%,audio,%'");
    set_kinds(kinds);
    return page && page->total != stored;
}

const std::vector<std::string> kPieces = {
    "2",        "10",       "item 2",   "Item 10",  "ecole",    "école",
    "École",    "ÉCOLE",    "E\xCC\x81"
                            "cole",
    "straße",   "STRASSE",  "\xEF\xAC\x81le" /* ﬁle */,
    "\xE2\x84\xAA" "elvin" /* Kelvin sign */,
    "İstanbul", "Ölfass",   "ölfass",   "stone",    "Stone",    "wall", "a%c",
    "a_c",      "100%",     "under_score", "x",     "ab",       "日本語", "🙂emoji",
    "ǅungla",   "ﬀ",        "abc",      "ABC",      "stone wall",
};
const std::vector<std::string> kCategories = {
    "image", "IMAGE", "Image", "image,video", ",image,,", "video", "3d", "audio,document",
    "",      " image", "img",  "document,3D", "VIDEO,audio", "videos,3d", "audio, video",
    "image3d",
};
const std::vector<std::string> kCreated = {"1700000000", "1700000001", "1700000002",
                                           "1700000001", "1600000000", "999"};
const std::vector<std::optional<std::string>> kTerms = {
    std::nullopt, "",        "  ",     "école",  "ECOLE",     "E\xCC\x81"
                                                              "cole",
    "ß",          "ss",      "strasse", "fi",    "file",      "k",
    "kelvin",     "a%c",     "a_c",    "%",      "_",         "__",
    "sto_e",      "st%ll",   "100%",   "ölfass", "ÖLFASS",    "日本",
    "本語",       "🙂",      "stone wall", " wall ", "x",    "zzz_nomatch",
    "istanbul",   "i̇stanbul", "dz",    "ǆ",      "ff",        "abc",
    "a_c%x",      "on_ wa",
};
const std::vector<std::optional<std::string>> kTypes = {
    std::nullopt, "all", "image", "video", "3d", "document", "audio", "Image", "",
};
const std::vector<std::optional<std::string>> kTags = {
    std::nullopt, "", "  ", "école", "ECOLE", "ecole", " stone ", "stone wall", "ss", "ß",
    "2",          "10", "a%c", "日本語", "zzz",  "a,b",
};
// Tag texts: pieces between commas with blanks, empty parts and repeats.
const std::vector<std::string> kSeparators = {",", ", ", " , ", ",, ", " ,", "\t,"};

// Per tag fold: its count of assets and the count of each spelling, from
// every asset's tag text.
std::vector<TagCount> reference_tags(Connection& ref, TagOrder order) {
    std::map<std::string, std::map<std::string, std::int64_t>> spellings;
    for (const auto& text : test::query_texts(ref, "SELECT tags FROM assets")) {
        std::map<std::string, std::string> first;  // fold → first spelling in this asset
        for (const auto& tag : split_tags(text)) first.emplace(fold_text(tag), tag);
        for (const auto& [fold, spelling] : first) ++spellings[fold][spelling];
    }
    struct Row {
        std::string fold, spelling;
        std::int64_t count = 0;
    };
    std::vector<Row> rows;
    for (const auto& [fold, names] : spellings) {
        Row row{fold, {}, 0};
        std::int64_t best = 0;
        for (const auto& [spelling, n] : names) {  // by bytes: the first of equals wins
            row.count += n;
            if (n > best) best = n, row.spelling = spelling;
        }
        rows.push_back(row);
    }
    // The name order through the collation, as a plain statement gives it.
    exec_sql(ref, "CREATE TEMP TABLE IF NOT EXISTS want_tags (fold TEXT, spelling TEXT, n INTEGER);"
                  "DELETE FROM want_tags");
    for (const auto& row : rows) {
        char* sql = sqlite3_mprintf("INSERT INTO want_tags VALUES (%Q, %Q, %lld)", row.fold.c_str(),
                                    row.spelling.c_str(), static_cast<long long>(row.count));
        exec_sql(ref, sql);
        sqlite3_free(sql);
    }
    std::vector<TagCount> out;
    const std::string sql = std::string("SELECT spelling, n FROM want_tags ORDER BY ") +
                            (order == TagOrder::count ? "n DESC, " : "") +
                            "spelling COLLATE kvo_name, CAST(fold AS BLOB)";
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(ref.handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       sqlite3_column_int64(stmt, 1)});
    sqlite3_finalize(stmt);
    return out;
}

bool same_tag(const TagCount& a, const TagCount& b) { return a.tag == b.tag && a.count == b.count; }

class ListingIndex : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = (dir.path() / "lumbrel.sqlite").string();
    std::mt19937 rng{20261216};

    std::string pick(const std::vector<std::string>& from) {
        return from[rng() % from.size()];
    }
    std::string words(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? " " : "") + pick(kPieces);
        return out;
    }
    std::string tag_text() {
        std::string out = rng() % 5 == 0 ? pick(kSeparators) : "";
        const int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) out += (i ? pick(kSeparators) : "") + words(1 + static_cast<int>(rng() % 4 == 0));
        return out;
    }

    // The stored format's statements, as a plain program writes them.
    void plain_insert(sqlite3* db, const std::string& id, int files) {
        auto quote = [&](const std::string& s) {
            char* q = sqlite3_mprintf("%Q", s.c_str());
            std::string out(q);
            sqlite3_free(q);
            return out;
        };
        std::string sql =
            "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, created_at, "
            "categories) VALUES (" +
            quote(id) + ", " + quote(words(1 + static_cast<int>(rng() % 3))) + ", " +
            quote(tag_text()) + ", 'assets/" + id + "/m.fbx', 'covers/" +
            id + ".jpg', " + quote(pick(kCreated)) + ", " + quote(pick(kCategories)) + ");";
        for (int i = 0; i < files; ++i)
            sql += "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES ('" + id +
                   "-f" + std::to_string(i) + "', '" + id + "', 'assets/" + id + "/f', " +
                   std::to_string(i) + ");";
        exec_sql(db, sql);
    }

    void kvo_insert(Connection& conn, sqlite3* plain, const std::string& id) {
        std::vector<std::string> files(1 + rng() % 3, "assets/" + id + "/f.glb");
        ASSERT_TRUE(insert_asset(conn, id, words(1 + static_cast<int>(rng() % 3)),
                                 tag_text(), files,
                                 {"covers/" + id + ".jpg"}, {pick(kCategories)}));
        // Creation seconds chosen so that many assets share one.
        exec_sql(plain, "UPDATE assets SET created_at = '" + pick(kCreated) + "' WHERE id = '" +
                            id + "'");
    }

    // Page 1 of 48, and with pages of 7 the first, middle and last pages, one
    // past the end and the largest page number.
    bool compare_pages(Connection& conn, Connection& ref, const std::optional<std::string>& term,
                       const std::optional<std::string>& type, SortOrder order,
                       const std::optional<std::string>& tag) {
        if (!same_listing(conn, ref, 1, 48, term, type, order, tag)) return false;
        auto first = list_assets(conn, 1, 7, term, type, order, tag);
        if (!first) {
            ADD_FAILURE() << first.error().message;
            return false;
        }
        const std::int64_t last = first->total_pages;
        for (std::int64_t page : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, last / 2, last,
                                  last + 1, std::numeric_limits<std::int64_t>::max()})
            if (!same_listing(conn, ref, page, 7, term, type, order, tag)) return false;
        return true;
    }

    // Every term and type in every order; every tag with each type, and with a
    // few terms; then the tag list.
    void compare_all(Connection& conn, Connection& ref) {
        // The other orders with fewer types: the type bits are read the same
        // way in every order.
        const std::vector<std::optional<std::string>> some_types = {std::nullopt, "image", "Image",
                                                                    "audio"};
        for (SortOrder order : kOrders)
            for (const auto& term : kTerms)
                for (const auto& type : order == SortOrder::newest ? kTypes : some_types)
                    if (!compare_pages(conn, ref, term, type, order, std::nullopt)) return;
        for (SortOrder order : kOrders)
            for (const auto& tag : kTags) {
                for (const auto& type : some_types)
                    if (!compare_pages(conn, ref, std::nullopt, type, order, tag)) return;
                for (const auto& term : {"e", "stone", "%"})
                    if (!compare_pages(conn, ref, term, "image", order, tag) ||
                        !compare_pages(conn, ref, term, std::nullopt, order, tag))
                        return;
            }
        compare_tags(conn, ref);
    }

    // Every order with each type, plain and with one term, a few tags, and the
    // tag list: what changes when rows are placed again, without going over
    // the search's folding once more.
    void compare_orders(Connection& conn, Connection& ref) {
        for (SortOrder order : kOrders) {
            for (const auto& type : kTypes)
                for (const auto& term : {std::optional<std::string>{}, std::optional<std::string>{"stone"}})
                    if (!compare_pages(conn, ref, term, type, order, std::nullopt)) return;
            for (const auto& tag : {std::optional<std::string>{"école"}, std::optional<std::string>{" stone "}})
                for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{"image"}})
                    if (!compare_pages(conn, ref, std::nullopt, type, order, tag)) return;
        }
        compare_tags(conn, ref);
    }

    // The tag list in both orders, whole, cut short and filtered.
    void compare_tags(Connection& conn, Connection& ref) {
        for (TagOrder order : {TagOrder::count, TagOrder::name}) {
            const std::vector<TagCount> want = reference_tags(ref, order);
            ASSERT_FALSE(want.empty());
            auto all = list_tags(conn, order, std::nullopt, std::nullopt, 10000);
            ASSERT_TRUE(all) << all.error().message;
            EXPECT_EQ(all->total, static_cast<std::int64_t>(want.size()));
            EXPECT_TRUE(std::equal(all->tags.begin(), all->tags.end(), want.begin(), want.end(), same_tag))
                << "order " << static_cast<int>(order);
            auto cut = list_tags(conn, order, std::nullopt, std::nullopt, 3);
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->total, static_cast<std::int64_t>(want.size()));
            EXPECT_TRUE(std::equal(cut->tags.begin(), cut->tags.end(), want.begin(),
                                   want.begin() + std::min<std::ptrdiff_t>(3, std::ssize(want)), same_tag));
            // Filters: the same list with the tags whose fold does not match left out.
            for (const auto& [prefix, part] :
                 std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
                     {"ÉC", std::nullopt}, {" st", std::nullopt}, {std::nullopt, "OL"},
                     {std::nullopt, "ß"}, {"i", "1"}, {"zzz", std::nullopt}, {"", ""}}) {
                std::vector<TagCount> kept;
                for (const auto& t : want) {
                    const std::string f = fold_text(t.tag);
                    if (prefix && !f.starts_with(fold_text(test_trim(*prefix)))) continue;
                    if (part && f.find(fold_text(test_trim(*part))) == std::string::npos) continue;
                    kept.push_back(t);
                }
                auto got = list_tags(conn, order, prefix, part, 10000);
                ASSERT_TRUE(got);
                EXPECT_EQ(got->total, static_cast<std::int64_t>(kept.size()));
                EXPECT_TRUE(std::equal(got->tags.begin(), got->tags.end(), kept.begin(), kept.end(), same_tag))
                    << "prefix " << prefix.value_or("-") << " contains " << part.value_or("-");
            }
        }
    }
    static std::string test_trim(std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

// The type bits the derived rows hold must be those of the type filter's LIKE
// for any categories value another program may have stored.
TEST(ListingKinds, TypeBitsAreThoseOfTheFilterLike) {
    Connection conn = test::open_or_die(":memory:");
    exec_sql(conn,
             "CREATE TABLE v (c);"
             "INSERT INTO v VALUES ('image'), ('Image'), ('IMAGE,video'), ('images'), "
             "(' image'), ('image '), (',image,'), (''), (','), (NULL), (3), (1.5), "
             "(x'696d616765'), ('a' || char(0) || ',image'), ('image' || char(0) || 'x'), "
             "('vídeo,audio'), ('document,3d,3D'), ('imagé'), ('%image%'), ('ima_e'), "
             "('ımage'), ('3d,image,video,audio,document'), ('audio,,audio'), ('video,'), "
             "(',document'), ('Document;image'), ('3d,image' || char(10) || ',video')");
    const char* like =
        "(((',' || c || ',') LIKE '%,3d,%') | "
        "(((',' || c || ',') LIKE '%,image,%') << 1) | "
        "(((',' || c || ',') LIKE '%,video,%') << 2) | "
        "(((',' || c || ',') LIKE '%,audio,%') << 3) | "
        "(((',' || c || ',') LIKE '%,document,%') << 4))";
    EXPECT_EQ(query_int(conn, std::string("SELECT COUNT(*) FROM v WHERE kvo_kinds(c) IS NOT ") +
                                  like),
              0);
    EXPECT_EQ(query_int(conn, "SELECT SUM(kvo_kinds(c)) FROM v WHERE c = 'IMAGE,video'"), 6);
}

TEST_F(ListingIndex, SameRowsAsTheStoredStatementsWhoeverWrites) {
    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    Connection ref = test::open_or_die(path);
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    sqlite3_busy_timeout(plain, 5000);

    for (int i = 0; i < 150; ++i) {
        if (i % 2)
            kvo_insert(conn, plain, "k" + std::to_string(i));
        else
            plain_insert(plain, "p" + std::to_string(i), static_cast<int>(rng() % 3));
    }
    ASSERT_TRUE(served_by_additions(conn));
    compare_all(conn, ref);

    // Edits and removals from both sides, then the same again.
    for (int i = 0; i < 150; i += 3) {
        const std::string k = "k" + std::to_string(i + 1), p = "p" + std::to_string(i);
        switch (rng() % 4) {
            case 0:
                ASSERT_TRUE(update_asset(conn, k, words(2), words(1), {pick(kCategories)}));
                break;
            case 1:
                ASSERT_TRUE(delete_asset(conn, k));
                break;
            case 2:
                exec_sql(plain, "UPDATE assets SET name = 'Stone ÉCOLE', categories = 'AUDIO', "
                                "created_at = '1700000002' WHERE id = '" + p + "'");
                break;
            default:
                exec_sql(plain, "DELETE FROM asset_files WHERE asset_id = '" + p +
                                    "'; DELETE FROM asset_images WHERE asset_id = '" + p +
                                    "'; DELETE FROM assets WHERE id = '" + p + "'");
        }
    }
    // A replacing insert by another program drops the old row without a delete.
    exec_sql(plain, "INSERT OR REPLACE INTO assets (id, name, tags, asset_rel_path, "
                    "cover_rel_path, created_at, categories) VALUES ('k1', 'replaced', '', '', "
                    "'', '1700000001', 'video')");
    ASSERT_TRUE(served_by_additions(conn));
    compare_all(conn, ref);

    // A new opening of the same file gives the same.
    Connection again = test::open_or_die(path);
    ASSERT_TRUE(init_db(again));
    ASSERT_TRUE(served_by_additions(again));
    compare_all(again, ref);
    sqlite3_close(plain);
}

// A write by the sqlite3 shell, with the stored format's statements, while
// KVO holds the library open: the shell's statements succeed (the additions
// call nothing that only KVO registers) and KVO's next listing shows them.
TEST_F(ListingIndex, WriteByTheSqliteShellShowsAtOnce) {
    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    Connection ref = test::open_or_die(path);
    ASSERT_TRUE(insert_asset(conn, "a", "Stone Wall", "old", {"assets/a/m.fbx"},
                             {"covers/a.jpg"}, {"3d"}));
    ASSERT_TRUE(insert_asset(conn, "b", "Café", "", {"assets/b/m.png"}, {"covers/b.jpg"},
                             {"image"}));
    ASSERT_TRUE(list_assets(conn, 1, 48, std::nullopt, std::nullopt));

    const std::string script =
        "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, created_at, "
        "categories) VALUES ('c', 'CAFÉ Noir', 'stone', 'assets/c/m.mp4', 'covers/c.jpg', "
        "'1900000000', 'VIDEO');\n"
        "INSERT INTO asset_files (id, asset_id, rel_path, position) VALUES ('cf', 'c', "
        "'assets/c/m.mp4', 0);\n"
        "INSERT INTO asset_images (id, asset_id, rel_path, position) VALUES ('ci', 'c', "
        "'covers/c.jpg', 0);\n"
        "UPDATE assets SET name = 'Brick', tags = 'wall', categories = 'image,3d' WHERE id = "
        "'a';\n"
        "DELETE FROM asset_files WHERE asset_id = 'b';\n"
        "DELETE FROM asset_images WHERE asset_id = 'b';\n"
        "DELETE FROM assets WHERE id = 'b';\n";
    const std::string command = "sqlite3 -bail '" + path + "' 2>&1";
    FILE* shell = popen(command.c_str(), "w");
    ASSERT_NE(shell, nullptr);
    std::fputs(script.c_str(), shell);
    ASSERT_EQ(pclose(shell), 0) << "the sqlite3 shell failed";

    for (const auto& term : {std::optional<std::string>{}, std::optional<std::string>{"café"},
                             std::optional<std::string>{"stone"},
                             std::optional<std::string>{"wall"}})
        for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{"video"},
                                 std::optional<std::string>{"image"}})
            EXPECT_TRUE(same_listing(conn, ref, 1, 48, term, type));
    auto cafe = list_assets(conn, 1, 48, "café", std::nullopt);
    ASSERT_TRUE(cafe);
    ASSERT_EQ(cafe->total, 1);
    EXPECT_EQ(cafe->items[0].id, "c");
    EXPECT_TRUE(served_by_additions(conn));
}

// A library whose additions were made by an earlier version (another format
// number) opens: they are dropped and built again, and listings are exact.
TEST_F(ListingIndex, AdditionsOfAnEarlierFormatAreBuiltAgain) {
    {
        Connection conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
        for (int i = 0; i < 20; ++i) {
            Connection plain = test::open_or_die(path);
            kvo_insert(conn, plain.handle(), "e" + std::to_string(i));
        }
        exec_sql(conn.handle(), "UPDATE kvo_state SET value = value - 1 WHERE key = 'format'");
    }
    Connection conn = test::open_or_die(path);
    auto opened = init_db(conn);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(served_by_additions(conn));
    Connection ref = test::open_or_die(path);
    compare_all(conn, ref);
}

// kill -9 in the middle of building the additions: the file stays sound, the
// next opening finishes the build, and listings are exact.
TEST_F(ListingIndex, KilledDuringTheBuildFinishesAtTheNextOpening) {
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    exec_sql(plain,
             "PRAGMA journal_mode=WAL;"
             "CREATE TABLE assets (id TEXT PRIMARY KEY, name TEXT NOT NULL, tags TEXT NOT NULL, "
             "asset_rel_path TEXT NOT NULL, cover_rel_path TEXT NOT NULL, created_at TEXT NOT "
             "NULL, categories TEXT NOT NULL DEFAULT '');"
             "CREATE TABLE asset_images (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, rel_path "
             "TEXT NOT NULL, position INTEGER NOT NULL);"
             "CREATE TABLE asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, rel_path "
             "TEXT NOT NULL, position INTEGER NOT NULL);"
             "CREATE INDEX idx_assets_created_at ON assets(created_at DESC);"
             "CREATE INDEX idx_asset_images_asset_id ON asset_images(asset_id, position);"
             "CREATE INDEX idx_asset_files_asset_id ON asset_files(asset_id, position);"
             "BEGIN;");
    for (int i = 0; i < 6000; ++i)
        plain_insert(plain, "p" + std::to_string(i), 1);
    exec_sql(plain, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    sqlite3_close(plain);
    const std::string pristine = path + ".pristine";
    std::filesystem::copy_file(path, pristine);

    // Measure where each commit of a whole opening falls, in SQLite VM steps;
    // the same opening of the same file runs the same steps again.
    static std::int64_t ticks;
    static std::int64_t kill_at;
    static std::vector<std::int64_t> commits;
    ticks = 0;
    commits.clear();
    {
        Connection conn = test::open_or_die(path);
        sqlite3_progress_handler(conn.handle(), 1000, [](void*) { return int(++ticks * 0); },
                                 nullptr);
        sqlite3_wal_hook(
            conn.handle(),
            [](void*, sqlite3*, const char*, int) {
                commits.push_back(ticks);
                return SQLITE_OK;
            },
            nullptr);
        ASSERT_TRUE(init_db(conn));
    }
    ASSERT_GE(commits.size(), 8u);
    // Half way between the commits of two middle build steps.
    const std::size_t mid = commits.size() / 2 + 1;
    kill_at = (commits[mid] + commits[mid + 1]) / 2;

    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    std::filesystem::copy_file(pristine, path);
    ticks = 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto conn = Connection::open(path);
        if (!conn) _exit(2);
        sqlite3_progress_handler(
            conn->handle(), 1000,
            [](void*) {
                if (++ticks == kill_at) raise(SIGKILL);
                return 0;
            },
            nullptr);
        (void)init_db(*conn);
        _exit(3);  // the kill did not come
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    {
        // Sound, and stopped half way: some derived rows, not all.
        Connection look = test::open_or_die(path);
        EXPECT_EQ(test::query_texts(look, "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
        EXPECT_EQ(query_int(look, "SELECT COUNT(*) FROM kvo_state WHERE key = 'build_after'"), 1);
        const std::int64_t built = query_int(look, "SELECT COUNT(*) FROM kvo_entry");
        EXPECT_GT(built, 0);
        EXPECT_LT(built, 6000);
    }
    // Another program writes before the next opening, to rows already built
    // (first) and not yet built (last): both must show.
    plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    exec_sql(plain,
             "UPDATE assets SET name = 'Stone Wall École', categories = 'image' WHERE id = 'p0';"
             "UPDATE assets SET name = 'Stone Wall Late', categories = 'image' WHERE id = 'p5999';"
             "DELETE FROM assets WHERE id = 'p1';");
    sqlite3_close(plain);

    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_state WHERE key = 'build_after'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_entry"), 5999);
    exec_sql(conn, "INSERT INTO kvo_text (kvo_text) VALUES ('integrity-check')");
    EXPECT_EQ(test::query_texts(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    ASSERT_TRUE(served_by_additions(conn));
    Connection ref = test::open_or_die(path);
    for (const auto& term : {std::optional<std::string>{}, std::optional<std::string>{"école"},
                             std::optional<std::string>{"a_c"}, std::optional<std::string>{"ab"},
                             std::optional<std::string>{"stone wall"}})
        for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{"image"}})
            for (std::int64_t page : {1, 2, 60})
                if (!same_listing(conn, ref, page, 48, term, type)) return;
}

// After one full check, an opening looks only at assets written since; it must
// still fill in exactly what the full check would.
TEST_F(ListingIndex, BackFillAfterOutsideWritesMatchesTheFullCheck) {
    {
        Connection conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
        ASSERT_TRUE(insert_asset(conn, "a", "A", "", {"assets/a/m.fbx"}, {"covers/a.jpg"}, {}));
        ASSERT_TRUE(insert_asset(conn, "b", "B", "", {"assets/b/m.MOV"}, {"covers/b.jpg"},
                                 {"video"}));
        ASSERT_TRUE(insert_asset(conn, "c", "C", "", {"assets/c/readme"}, {"covers/c.jpg"}, {}));
    }
    {
        Connection conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));  // the full check has run: a gets 3d
    }
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    exec_sql(plain,
             "DELETE FROM asset_images WHERE asset_id = 'a';"
             "DELETE FROM asset_files WHERE asset_id = 'b';"
             "UPDATE assets SET categories = '' WHERE id = 'b';"
             "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, created_at) "
             "VALUES ('d', 'D', '', 'assets/d/x.PDF', 'covers/d.jpg', '1700000000');");
    sqlite3_close(plain);

    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    auto texts = [&](const std::string& sql) { return test::query_texts(conn, sql); };
    EXPECT_EQ(texts("SELECT asset_id || ':' || rel_path FROM asset_images ORDER BY asset_id"),
              (std::vector<std::string>{"a:covers/a.jpg", "b:covers/b.jpg", "c:covers/c.jpg",
                                        "d:covers/d.jpg"}));
    EXPECT_EQ(texts("SELECT asset_id || ':' || rel_path FROM asset_files ORDER BY asset_id"),
              (std::vector<std::string>{"a:assets/a/m.fbx", "b:assets/b/m.MOV",
                                        "c:assets/c/readme", "d:assets/d/x.PDF"}));
    EXPECT_EQ(texts("SELECT id || ':' || categories FROM assets ORDER BY id"),
              (std::vector<std::string>{"a:3d", "b:video", "c:", "d:document"}));

    // Nothing left to fill: a further opening writes no row.
    const std::int64_t rows = query_int(
        conn, "SELECT (SELECT COUNT(*) FROM asset_images) + (SELECT COUNT(*) FROM asset_files)");
    Connection again = test::open_or_die(path);
    ASSERT_TRUE(init_db(again));
    EXPECT_EQ(query_int(again, "SELECT (SELECT COUNT(*) FROM asset_images) + (SELECT COUNT(*) "
                               "FROM asset_files)"),
              rows);
    EXPECT_EQ(query_int(again, "SELECT COUNT(*) FROM kvo_unchecked"), 0);
}


// Many rows changed in one commit, as a bulk edit does: rows whose place in
// an order holds (tags, categories) are updated where they stand, the others
// (renamed, moved in time, gone) are placed again, in both memory orders and
// in the saved order read at the next opening.
TEST_F(ListingIndex, ManyRowsChangedInOneCommitKeepEveryOrderExact) {
    {
        Connection first = test::open_or_die(path);
        ASSERT_TRUE(init_db(first));
    }
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    sqlite3_busy_timeout(plain, 5000);
    exec_sql(plain, "BEGIN");
    for (int i = 0; i < 600; ++i) plain_insert(plain, "p" + std::to_string(i), 1);
    exec_sql(plain, "COMMIT");
    // Opened with all of them in place: the order is saved whole, and what
    // follows is all the next opening has to merge.
    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    ASSERT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_order_changed"), 0);
    Connection ref = test::open_or_die(path);
    ASSERT_TRUE(served_by_additions(conn));
    compare_orders(conn, ref);  // the name order is in memory from here on

    // KVO's own bulk edit: tags and categories of a third of the assets.
    std::vector<std::string> ids;
    for (int i = 0; i < 600; i += 6) ids.push_back("p" + std::to_string(i));
    auto changed = modify_assets(conn, ids, [&](std::string& tags, std::vector<std::string>& categories) {
        tags += ", Stone Bulk";
        if (rng() % 2) categories = {pick(kCategories)};
        return true;
    });
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, 100);
    compare_orders(conn, ref);
    ASSERT_TRUE(served_by_additions(conn));

    // Another program, in one commit: in place, moved in time, renamed, gone.
    exec_sql(plain, "BEGIN;"
                    "UPDATE assets SET tags = tags || ',école' WHERE rowid % 4 = 1;"
                    "UPDATE assets SET categories = 'image,audio' WHERE rowid % 5 = 2;"
                    "UPDATE assets SET created_at = '1700000002' WHERE rowid % 7 = 3;"
                    "UPDATE assets SET name = name || ' 10' WHERE rowid % 11 = 4;"
                    "DELETE FROM assets WHERE rowid % 13 = 5;"
                    "COMMIT");
    compare_orders(conn, ref);
    ASSERT_TRUE(served_by_additions(conn));

    // The saved order at a new opening, with the changed rows merged in.
    ASSERT_GT(query_int(conn, "SELECT COUNT(*) FROM kvo_order_changed"), 0);
    Connection again = test::open_or_die(path);
    ASSERT_TRUE(init_db(again));
    ASSERT_TRUE(served_by_additions(again));
    compare_orders(again, ref);
    sqlite3_close(plain);
}

// A bulk job's commits follow one another with no reading between them: the
// same rows changed again and again (type bits twice, then gone), a single
// change, then a row another program moved in time, placed among them.
TEST_F(ListingIndex, RowsChangedAgainInLaterCommitsShowTheirLastState) {
    Connection conn = test::open_or_die(path);
    ASSERT_TRUE(init_db(conn));
    Connection ref = test::open_or_die(path);
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    sqlite3_busy_timeout(plain, 5000);
    for (int i = 0; i < 60; ++i) plain_insert(plain, "p" + std::to_string(i), 1);
    ASSERT_TRUE(served_by_additions(conn));
    compare_orders(conn, ref);  // both orders in memory from here on

    auto set_type = [&](int from, int to, const char* type) {
        std::vector<std::string> ids;
        for (int i = from; i < to; ++i) ids.push_back("p" + std::to_string(i));
        auto changed =
            modify_assets(conn, ids, [&](std::string&, std::vector<std::string>& categories) {
                categories = {type};
                return true;
            });
        ASSERT_TRUE(changed) << changed.error().message;
    };
    set_type(0, 20, "image");
    set_type(0, 10, "audio");
    set_type(4, 6, "video");
    const std::vector<std::string> gone = {"p0", "p1", "p4"};
    ASSERT_TRUE(delete_assets(conn, gone));
    set_type(30, 31, "document");
    // The type filters first: a row's type bits as the memory order holds
    // them decide which rows a filtered page reads, so a stale bit shows as a
    // wrong page rather than as a missing row (which the stored statements
    // would answer instead).
    for (SortOrder order : kOrders)
        for (const char* type : {"audio", "image", "video", "document"})
            ASSERT_TRUE(compare_pages(conn, ref, std::nullopt, type, order, std::nullopt)) << type;
    ASSERT_TRUE(served_by_additions(conn));
    exec_sql(plain, "UPDATE assets SET created_at = '1700000002' WHERE id IN ('p7', 'p40')");
    ASSERT_TRUE(served_by_additions(conn));
    compare_orders(conn, ref);
    sqlite3_close(plain);
}

// The display order saved in the file serves the next opening: it must give the
// same order as the index after any writes in between, and be left aside when
// another program removed or cut it.
TEST_F(ListingIndex, SavedOrderAtTheNextOpeningFollowsEveryWrite) {
    struct Case {
        const char* what;
        int plain_moves;        // rows whose created_at another program changes
        const char* foreign;    // SQL another program runs afterwards ("" none)
        bool merged_at_opening; // the opening still has changed rows to put in
    };
    const Case cases[] = {
        {"a few writes by KVO and another program", 10, "", true},
        {"more changed rows than the opening merges without saving again", 700, "", false},
        {"more than a catch-up takes row by row", 2100, "", false},
        {"saved order removed by another program", 10, "DELETE FROM kvo_order", false},
        {"saved order cut short", 10, "UPDATE kvo_order SET rids = substr(rids, 1, 13)", false},
        {"saved order a row short", 10, "UPDATE kvo_order SET rids = substr(rids, 9)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        sqlite3* plain = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
        sqlite3_busy_timeout(plain, 5000);
        {
            Connection first = test::open_or_die(path);
            ASSERT_TRUE(init_db(first));
            exec_sql(plain, "BEGIN");
            for (int i = 0; i < 2500; ++i) plain_insert(plain, "p" + std::to_string(i), 1);
            exec_sql(plain, "COMMIT");
        }
        {
            // Opened with the rows in place: the order is saved whole.
            Connection conn = test::open_or_die(path);
            ASSERT_TRUE(init_db(conn));
            ASSERT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_order"), 1);
            ASSERT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_order_changed"), 0);
            for (int i = 0; i < 5; ++i) kvo_insert(conn, plain, "k" + std::to_string(i));
            ASSERT_TRUE(update_asset(conn, "p7", "renamed stone", "", {"image"}));
            ASSERT_TRUE(delete_asset(conn, "p8"));
            exec_sql(plain, "BEGIN");
            for (int i = 0; i < c.plain_moves; ++i)
                exec_sql(plain, "UPDATE assets SET created_at = '" + pick(kCreated) +
                                    "' WHERE id = 'p" + std::to_string(10 + i) + "'");
            exec_sql(plain, "DELETE FROM assets WHERE id = 'p9'; COMMIT");
            ASSERT_TRUE(list_assets(conn, 1, 1, std::nullopt, std::nullopt));  // catches up
            if (*c.foreign) exec_sql(plain, c.foreign);
        }
        sqlite3_close(plain);

        Connection conn = test::open_or_die(path);
        ASSERT_TRUE(init_db(conn));
        EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_order_changed") > 0,
                  c.merged_at_opening);
        EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM kvo_order"), 1);
        ASSERT_TRUE(served_by_additions(conn));
        Connection ref = test::open_or_die(path);
        for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{"image"}})
            for (std::int64_t page = 1; page <= 13; ++page)
                if (!same_listing(conn, ref, page, 200, std::nullopt, type)) return;
        if (!same_listing(conn, ref, 1, 200, "stone", std::nullopt)) return;
    }
}

}  // namespace
}  // namespace kvo::db
