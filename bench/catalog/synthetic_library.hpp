#pragma once
// A synthetic catalogue for timing: names of 2–4 words, 1–6 comma-separated
// tags from a vocabulary of about 3,000 with Zipf-like frequencies (some in
// another case, accented ones beside their plain spelling),
// about 3 % of names with a non-ASCII word, 2 file rows and 1 image row per
// asset; creation times over about three years with ties; mostly one category,
// some two, some in odd case, a few none. Deterministic for a given count and seed.

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace kvo::bench {

enum class Shape {
    Current,    // the schema and rows as the catalogue writes them today
    OldFormat,  // six columns, no image or file rows: every back-fill has work
};

// Writes `count` assets into a new database file at `path`.
void write_synthetic_library(const std::string& path, std::int64_t count, Shape shape,
                             std::uint64_t seed = 20261216);

}  // namespace kvo::bench
