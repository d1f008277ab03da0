/*
 * Tests AppState, which hands out a single catalogue connection through with_connection. An
 * in-memory state starts ready and empty. A callback that throws poisons the state, so later
 * with_connection and replace_connection calls return "database lock poisoned" instead of running.
 * A callback that returns an error Result leaves the state usable. replace_connection swaps in
 * another connection, and later queries read from it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kvo/catalog/db.hpp"
#include "kvo/catalog/server.hpp"
#include "support.hpp"

namespace kvo::server {
namespace {

TEST(AppState, InMemoryCatalogueIsReadyAndEmpty) {
    auto state = make_in_memory_state();
    ASSERT_TRUE(state) << state.error().message;
    auto page = (*state)->with_connection([](db::Connection& conn) {
        return db::list_assets(conn, 1, 48, std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 0);
    auto row = (*state)->with_connection([](db::Connection& conn) {
        // This insert succeeds without any init_db call, so the in-memory state already has its
        // tables.
        return db::insert_asset(conn, "a", "n", "", {"assets/a/x.obj"}, {}, {"3d"});
    });
    ASSERT_TRUE(row);
}

TEST(AppState, ExceptionPoisonsTheLockForGood) {
    auto state = make_in_memory_state();
    ASSERT_TRUE(state);
    AppState& s = **state;
    EXPECT_THROW(s.with_connection([](db::Connection&) -> Result<int> {
        throw std::runtime_error("unexpected");
    }),
                 std::runtime_error);
    EXPECT_TRUE(s.poisoned());
    // The loop runs twice to show the poison stays; the first refusal does not clear it.
    for (int i = 0; i < 2; ++i) {
        auto page = s.with_connection([](db::Connection& conn) {
            return db::list_assets(conn, 1, 48, std::nullopt, std::nullopt);
        });
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message, "database lock poisoned");
    }
    auto replaced = s.replace_connection(test::open_or_die(":memory:"));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "database lock poisoned");
}

TEST(AppState, ErrorResultDoesNotPoison) {
    auto state = make_in_memory_state();
    ASSERT_TRUE(state);
    auto bad = (*state)->with_connection([](db::Connection& conn) {
        (void)db::insert_asset(conn, "x", "n", "", {}, {}, {});
        // Reusing id "x" makes this second insert fail. The failure comes back as a returned
        // Result rather than a throw, so the state must not be poisoned.
        return db::insert_asset(conn, "x", "n", "", {}, {}, {});
    });
    EXPECT_FALSE(bad);
    EXPECT_FALSE((*state)->poisoned());
}

TEST(AppState, ReplaceSwapsTheConnection) {
    test::TempDir dir;
    auto state = make_in_memory_state();
    ASSERT_TRUE(state);
    auto conn = test::open_or_die((dir.path() / "c.sqlite").string());
    // The file catalogue is set up and filled before the swap, so the single "in-file" row listed
    // afterwards can only come from the new connection.
    ASSERT_TRUE(db::init_db(conn));
    ASSERT_TRUE(db::insert_asset(conn, "in-file", "n", "", {}, {}, {}));
    ASSERT_TRUE((*state)->replace_connection(std::move(conn)));
    auto page = (*state)->with_connection(
        [](db::Connection& c) { return db::list_assets(c, 1, 48, std::nullopt, std::nullopt); });
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].id, "in-file");
}

}  // namespace
}  // namespace kvo::server
