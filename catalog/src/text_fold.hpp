#pragma once
// Unicode text rules of the catalogue: trimming, full lower-casing and the
// search fold, and the SQL function `kvo_fold` that applies the fold inside
// SQLite so that column and term are compared in the same form.

#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

struct sqlite3;

namespace kvo::db {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Leading and trailing Unicode white space (the White_Space property) removed.
std::string trim_unicode(std::string_view utf8);

// Full Unicode lower-casing (root locale, context-sensitive rules included).
std::string lower_full(std::string_view utf8);

// NFKC case fold: full case folding with compatibility normalisation, so that
// "École", "ÉCOLE" and "E\u0301cole" all become "école". Pure ASCII takes a
// fast path (ASCII lower-casing gives the same result). Invalid UTF-8
// sequences become U+FFFD.
std::string fold_text(std::string_view utf8);

// Registers kvo_fold(text) (deterministic, innocuous) on `db`.
[[nodiscard]] Result<void> register_fold_function(sqlite3* db);

}  // namespace kvo::db
