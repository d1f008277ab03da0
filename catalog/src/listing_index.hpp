#pragma once
// The catalogue's own additions to a library file: what makes paging, the type
// filter and search fast at a million assets while every result stays exactly
// that of the stored format's own statements.
//
// Objects added to the file (all named kvo_*; the three tables of the stored
// format and their indexes are left exactly as they are):
//   kvo_state      key/value: format of the additions, build progress, the
//                  generation of the derived rows, whether the back-fill check
//                  may be limited to changed rows
//   kvo_entry      one row per asset row (rid = assets.rowid): created_at, the
//                  bit set of asset types its categories hold (as the type
//                  filter's LIKE sees them), the folded name and tags, and
//                  skey, the name's sort key (kvo_sortkey: the root collation
//                  with numbers in numeric order, compared byte by byte)
//   kvo_entry_order  index on kvo_entry(created_at, rid, kinds): the display
//                  order, read whole when no saved order serves
//   kvo_entry_name index on kvo_entry(skey, rid, kinds): the name order, read
//                  whole at the first listing by name (then kept in memory
//                  beside the display order and changed with it)
//   kvo_tag        one row per tag of each asset (fold, rid, spelling; key
//                  (fold, rid), index kvo_tag_rid on rid): a tag is one
//                  comma-separated part of the tag text, trimmed, empty ones
//                  dropped, each fold once per asset in its first spelling;
//                  the tag filter reads the rows of one fold
//   kvo_tag_name   per tag fold and spelling, the number of assets spelling
//                  it so (rows at zero removed): the tag list's counts and its
//                  most frequent spelling
//   Both tag tables are written wherever kvo_entry is, from the same recorded
//   changes, in the same transaction.
//   kvo_order      the display order saved whole (rowids, type bits), read at
//                  open instead of the index
//   kvo_order_changed  rowids whose derived rows changed since kvo_order was
//                  saved: whatever writes kvo_entry records them here (or drops
//                  kvo_order), in the same transaction
//   kvo_text       FTS5 trigram index over kvo_entry's folded name and tags
//                  (external content, no column sizes), with its shadow
//                  tables kvo_text_*
//   kvo_changed    rowids of assets rows written by anyone since kvo_entry was
//                  last brought up to date
//   kvo_unchecked  ids of assets that may need a back-fill
//   triggers kvo_assets_*, kvo_images_*, kvo_files_*: plain SQL only (INSERT OR
//                  IGNORE of a rowid), so any program writing the stored
//                  format with its own statements keeps working; they let KVO
//                  notice and catch up with writes made without it.
//
// The derived rows need kvo_fold, which only KVO registers, so they are never
// written by triggers: KVO brings them up to date before each listing and
// before committing its own writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/catalog/db.hpp"
#include "kvo/catalog/records.hpp"

namespace kvo::db {

// Creates the additions when they are missing or of another format. Runs inside
// init_db before the back-fills, so that every later write is recorded. false
// when the file is read-only and lacks them: it is then served without them.
[[nodiscard]] Result<bool> ensure_additions(Connection& conn);

// Whether a back-fill check since the additions exist has covered every row:
// then the back-fills need to look only at rows in kvo_unchecked.
[[nodiscard]] Result<bool> backfill_may_be_limited(Connection& conn);

// Marks the back-fill check done (inside the caller's transaction): clears
// kvo_unchecked.
[[nodiscard]] Result<void> mark_backfill_checked(Connection& conn);

// Builds the derived rows of every asset not yet covered (in steps that each
// commit, so an interrupted build goes on where it stopped), catches up with
// recorded writes and loads the display order into memory.
[[nodiscard]] Result<void> finish_additions(Connection& conn);

// Brings the derived rows up to date with the recorded writes, inside the
// caller's write transaction. Does nothing when the additions are not in use.
// On failure the derived rows are left as they were (the writes stay recorded).
void catch_up_in_transaction(Connection& conn);

// The listing through the additions; nullopt when they cannot serve it (not
// built, removed by another program, ...), and the caller then runs the stored
// format's own statements. `term` is the folded search term (non-empty) or
// nullopt; `kinds` the type filter's bit (0 for none); `tag` the folded tag
// of the tag filter or nullopt.
[[nodiscard]] Result<std::optional<AssetsPage>> list_through_additions(
    Connection& conn, std::int64_t page, std::int64_t page_size, std::int64_t offset,
    const std::optional<std::string>& term, unsigned kinds, SortOrder order,
    const std::optional<std::string>& tag);

// A tag's fold, one of its spellings and the number of assets spelling it so.
struct TagSpelling {
    std::string fold;
    std::string spelling;
    std::int64_t count = 0;
};

// Every (tag, spelling) count through the additions, by fold; nullopt when
// they cannot serve.
[[nodiscard]] Result<std::optional<std::vector<TagSpelling>>> tag_spellings_through_additions(
    Connection& conn);

// Registers kvo_kinds(categories) on a new connection: the type bits of a
// categories text as the type filter's LIKE sees it (KVO's own statements
// only; no trigger calls it).
[[nodiscard]] Result<void> register_listing_functions(sqlite3* db);

// The type filter's bit for one of the five type names (in the order of the
// asset type table).
unsigned kind_bit(std::string_view type_name);

}  // namespace kvo::db
