#pragma once
// Unicode text rules of the catalogue: full lower-casing and the
// search fold, and the SQL function `kvo_fold` that applies the fold inside
// SQLite so that column and term are compared in the same form. (UTF-8
// validation and trimming are the shared ones of kvo/base/text.hpp.)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvo/base/result.hpp"

struct sqlite3;

namespace kvo::db {

// Full Unicode lower-casing (root locale, context-sensitive rules included).
std::string lower_full(std::string_view utf8);

// NFKC case fold: full case folding with compatibility normalisation, so that
// "École", "ÉCOLE" and "E\u0301cole" all become "école". Pure ASCII takes a
// fast path (ASCII lower-casing gives the same result). Invalid UTF-8
// sequences become U+FFFD.
std::string fold_text(std::string_view utf8);

// The name order's sort key: ICU's root collation with numbers in numeric
// order ("2" before "10", "école" beside "ecole"); keys compare byte by byte
// as the collation compares the texts.
std::string name_sort_key(std::string_view utf8);

// An asset's tags as (fold, spelling) pairs: its split_tags, each fold once
// (in the spelling of its first appearance).
std::vector<std::pair<std::string, std::string>> asset_tags(std::string_view tags);

// Registers kvo_fold(text), kvo_sortkey(text), kvo_tag_in(tags, fold) (all
// deterministic, innocuous) and the collation kvo_name (the order
// name_sort_key gives) on `db`.
[[nodiscard]] Result<void> register_fold_function(sqlite3* db);

}  // namespace kvo::db
