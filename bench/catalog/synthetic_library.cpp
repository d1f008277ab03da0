/*
 * Builds a benchmark library from a seeded std::mt19937_64, so with a given standard library the
 * same seed, count and shape give the same content. write_synthetic_library deletes any old file
 * and builds a shuffled tag vocabulary. For Shape::Current it creates the schema, then inserts
 * every asset, plus two file rows and one cover image row, inside one transaction through reusable
 * Stmt wrappers, and finally checkpoints the WAL. Names, tags and categories include accented
 * words, upper case, duplicate and empty values, and timestamp ties. Any SQLite failure ends the
 * process through must.
 */
#include "synthetic_library.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>


namespace kvo::bench {
namespace {

constexpr std::string_view kWords[] = {
    "stone",  "wall",      "ancient",  "robot",   "forest",  "tree",     "oak",     "pine",
    "rusty",  "metal",     "barrel",   "crate",   "wooden",  "door",     "castle",  "tower",
    "dragon", "knight",    "sword",    "shield",  "helmet",  "armor",    "lamp",    "street",
    "car",    "truck",     "bike",     "wheel",   "engine",  "chair",    "table",   "sofa",
    "bed",    "window",    "roof",     "brick",   "tile",    "floor",    "grass",   "rock",
    "cliff",  "mountain",  "river",    "water",   "fire",    "smoke",    "cloud",   "sky",
    "night",  "day",       "sun",      "moon",    "star",    "planet",   "ship",    "boat",
    "anchor", "rope",      "chain",    "gear",    "pipe",    "valve",    "tank",    "drum",
    "guitar", "piano",     "violin",   "voice",   "ambient", "loop",     "beat",    "kick",
    "snare",  "hat",       "cymbal",   "pad",     "synth",   "bass",     "lead",    "whoosh",
    "impact", "explosion", "rain",     "wind",    "thunder", "bird",     "dog",     "cat",
    "horse",  "cow",       "fish",     "shark",   "whale",   "crab",     "shell",   "sand",
    "desert", "cactus",    "snow",     "ice",     "glacier", "cave",     "crystal", "gem",
    "gold",   "silver",    "copper",   "iron",    "steel",   "glass",    "plastic", "paper",
    "book",   "scroll",    "map",      "compass", "clock",   "watch",    "phone",   "radio",
    "screen", "monitor",   "keyboard", "mouse",   "cable",   "circuit",  "chip",    "battery",
    "hero",   "villain",   "soldier",  "wizard",  "witch",   "goblin",   "orc",     "elf",
    "dwarf",  "giant",     "zombie",   "ghost",   "skull",   "bone",     "blood",   "heart",
    "low",    "poly",      "hd",       "pbr",     "rigged",  "animated", "static",  "modular",
    "kit",    "pack",      "set",      "variant", "old",     "new",      "dirty",   "clean",
    "broken", "damaged",   "painted",  "red",     "blue",    "green",    "yellow",  "black",
    "white",  "grey",      "orange",   "purple",  "brown",   "dark",     "light",   "small",
    "large",  "tall",      "short",    "round",   "square",  "flat",     "curved",  "sharp",
};
// UTF-8 words. The case changes below touch only bytes 'a'..'z', so their non-ASCII bytes pass
// through unchanged.
constexpr std::string_view kNonAscii[] = {
    "Ölfass", "École",  "Straße", "Café",  "Müller",  "Señal",
    "Ærø",    "Zürich", "Łódź",   "Crème", "Fjörður", "Ångström",
};
struct TypedExt {
    std::string_view category;
    std::string_view ext;
};
// Picks are uniform over entries, so "3d" and "image", with three entries each, come up three
// times as often as "document".
constexpr TypedExt kExtensions[] = {
    {"3d", "fbx"},    {"3d", "obj"},    {"3d", "glb"},       {"image", "png"},
    {"image", "jpg"}, {"image", "tga"}, {"video", "mp4"},    {"video", "mov"},
    {"audio", "wav"}, {"audio", "mp3"}, {"document", "pdf"},
};

// Accepts OK, DONE and ROW so it can wrap prepare, exec and step alike. Any other code prints the
// label and SQLite's message, then exits with status 1.
void must(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// Owns one prepared statement and finalizes it on destruction. run steps once, then resets, so one
// statement serves every row. Bindings survive the reset, which is why each row rebinds every
// parameter.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    }
    ~Stmt() { sqlite3_finalize(s); }
    void text(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void run(sqlite3* db) {
        must(sqlite3_step(s), db, "step");
        sqlite3_reset(s);
    }
};

// 32 random hex digits, with hyphens before digits 8, 12, 16 and 20, give the 8-4-4-4-12 layout in
// 36 characters. Each digit uses the low four bits of one draw.
std::string uuid_like(std::mt19937_64& rng) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(hex[rng() & 15]);
    }
    return out;
}

}  // namespace

void write_synthetic_library(const std::string& path, std::int64_t count, Shape shape,
                             std::uint64_t seed) {
    // Removes the database and its -wal and -shm files, so a rerun starts from nothing. Failures
    // such as a missing file are ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    std::mt19937_64 rng(seed);
    std::int64_t created_sec = 1600000000;
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto word = [&] { return std::string(kWords[pick(std::size(kWords))]); };
    // The tag vocabulary: every word, every accented word (with its plain
    // spelling beside it), and two-word tags, about 3,000 in all, shuffled so
    // that rank does not follow the word list.
    std::vector<std::string> vocabulary;
    for (auto w : kWords) vocabulary.emplace_back(w);
    for (auto w : kNonAscii) vocabulary.emplace_back(w);
    vocabulary.insert(vocabulary.end(), {"Olfass", "Ecole", "Cafe", "Muller", "Zurich", "Creme"});
    // Fills the vocabulary up to 3000 with two-word tags. The first word cycles through kWords,
    // and the second index mixes i with the cycle number, so each cycle pairs words differently.
    for (std::size_t i = 0; vocabulary.size() < 3000; ++i)
        vocabulary.push_back(std::string(kWords[i % std::size(kWords)]) + " " +
                             std::string(kWords[(i / std::size(kWords) * 17 + i * 3 + 1) % std::size(kWords)]));
    std::shuffle(vocabulary.begin(), vocabulary.end(), rng);

    sqlite3* db = nullptr;
    must(sqlite3_open(path.c_str(), &db), db, "open");
    if (shape == Shape::Current) {
        // The stored format as any program following it writes it: the three
        // tables and three indexes, nothing that the catalogue adds for itself.
        must(sqlite3_exec(
                 db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE assets (id TEXT PRIMARY KEY, name TEXT NOT NULL, tags TEXT NOT "
                 "NULL, asset_rel_path TEXT NOT NULL, cover_rel_path TEXT NOT NULL, created_at "
                 "TEXT NOT NULL, categories TEXT NOT NULL DEFAULT '');"
                 "CREATE TABLE asset_images (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, "
                 "rel_path TEXT NOT NULL, position INTEGER NOT NULL);"
                 "CREATE TABLE asset_files (id TEXT PRIMARY KEY, asset_id TEXT NOT NULL, "
                 "rel_path TEXT NOT NULL, position INTEGER NOT NULL);"
                 "CREATE INDEX idx_assets_created_at ON assets(created_at DESC);"
                 "CREATE INDEX idx_asset_images_asset_id ON asset_images(asset_id, position);"
                 "CREATE INDEX idx_asset_files_asset_id ON asset_files(asset_id, position);",
                 nullptr, nullptr, nullptr),
             db, "schema");
    }
    // One transaction around all inserts, so the library commits once rather than once per row.
    must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    {
        // The statements live in this block, so they are finalized before sqlite3_close. For other
        // shapes, the asset insert leaves out categories, and the file and image statements are
        // SELECT 1, which is never run.
        Stmt asset(db, shape == Shape::Current
                           ? "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, "
                             "created_at, categories) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                           : "INSERT INTO assets (id, name, tags, asset_rel_path, cover_rel_path, "
                             "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        Stmt file(db, shape == Shape::Current
                          ? "INSERT INTO asset_files (id, asset_id, rel_path, position) "
                            "VALUES (?1, ?2, ?3, ?4)"
                          : "SELECT 1");
        Stmt image(db, shape == Shape::Current
                           ? "INSERT INTO asset_images (id, asset_id, rel_path, position) "
                             "VALUES (?1, ?2, ?3, 0)"
                           : "SELECT 1");
        for (std::int64_t i = 0; i < count; ++i) {
            const std::string id = uuid_like(rng);
            std::string name;
            // Two to four words. With a 3% chance, one uniformly chosen word is accented.
            // Otherwise accented equals name_words, which no index reaches.
            const std::size_t name_words = 2 + pick(3);
            const std::size_t accented = pick(100) < 3 ? pick(name_words) : name_words;
            for (std::size_t w = 0; w < name_words; ++w) {
                if (w) name += ' ';
                std::string part =
                    w == accented ? std::string(kNonAscii[pick(std::size(kNonAscii))]) : word();
                // Subtracting 32 maps 'a'..'z' to 'A'..'Z'. Accented words are left as spelled.
                if (w == 0 && part[0] >= 'a' && part[0] <= 'z')
                    part[0] = static_cast<char>(part[0] - 32);
                name += part;
            }
            // 1–6 tags, comma-separated, from the vocabulary by a Zipf-like law
            // (rank r drawn about as often as 1/r); one in twenty-five in
            // another case.
            std::string tags;
            const std::size_t tag_count = 1 + pick(6);
            for (std::size_t t = 0; t < tag_count; ++t) {
                // The top 53 bits scaled by 2^-53 give u, uniform in [0, 1).
                const double u = static_cast<double>(rng() >> 11) * 0x1p-53;
                // rank = (V+1)^u - 1, truncated, so rank r comes up with probability
                // ln((r+2)/(r+1)) / ln(V+1), roughly 1/r. With V = 3000, u = 0.5 gives sqrt(3001)
                // - 1 ≈ 53.8, which is rank 53. The clamp keeps u near 1 inside the vector.
                const auto rank = std::min(
                    vocabulary.size() - 1,
                    static_cast<std::size_t>(std::exp(u * std::log(double(vocabulary.size() + 1))) - 1));
                std::string tag = vocabulary[rank];
                // Rolls 0-2 capitalise a lowercase ASCII first letter. Any roll below 4 that
                // missed that branch, such as roll 3 or a tag starting with an accented or capital
                // letter, upper-cases every ASCII letter.
                const std::size_t roll = pick(100);
                if (roll < 3 && tag[0] >= 'a' && tag[0] <= 'z')
                    tag[0] = static_cast<char>(tag[0] - 32);
                else if (roll < 4)
                    for (char& c : tag)
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                tags += (t ? ", " : "") + tag;
            }
            const TypedExt& ext = kExtensions[pick(std::size(kExtensions))];
            // The main file sits under the asset's own id directory, for example
            // assets/<id>/stone_wall.fbx, and the readme beside it is the second file.
            const std::string main =
                "assets/" + id + "/" + word() + "_" + word() + "." + std::string(ext.ext);
            const std::string extra = "assets/" + id + "/readme.txt";
            const std::string cover = "covers/cover_" + uuid_like(rng) + ".jpg";
            // Over about three years, with one asset in ten sharing the second of
            // the one before it (a batch import), so the order has ties.
            created_sec += pick(10) == 0 ? 0 : 1 + pick(190);
            // Nine steps in ten add 1 to 190 seconds (mean 95.5), so the clock moves about 86 s
            // per asset on average. The decimal text sorts in numeric order while the digit count
            // stays the same.
            const std::string created = std::to_string(created_sec);
            // Mostly the main file's type; some with two types, some in odd case
            // (written by another program), a few without any.
            std::string categories(ext.category);
            // Rolls 0-4 append ",video", even to a video asset, which gives a duplicate. Rolls 5-7
            // capitalise a lowercase first letter ("3d" is unchanged, since '3' is below 'a').
            // Rolls 8-9 leave the field empty.
            const std::size_t roll = pick(100);
            if (roll < 5)
                categories += ",video";
            else if (roll < 8)
                categories[0] = static_cast<char>(categories[0] - 32 * (categories[0] >= 'a'));
            else if (roll < 10)
                categories.clear();

            asset.text(1, id);
            asset.text(2, name);
            asset.text(3, tags);
            asset.text(4, main);
            asset.text(5, cover);
            asset.text(6, created);
            if (shape == Shape::Current) asset.text(7, categories);
            asset.run(db);
            if (shape == Shape::Current) {
                // Position 0 is the main file and position 1 the readme, each row with its own id.
                for (int pos = 0; pos < 2; ++pos) {
                    file.text(1, uuid_like(rng));
                    file.text(2, id);
                    file.text(3, pos == 0 ? main : extra);
                    sqlite3_bind_int64(file.s, 4, pos);
                    file.run(db);
                }
                // One cover image per asset, with its position fixed at 0 in the statement.
                image.text(1, uuid_like(rng));
                image.text(2, id);
                image.text(3, cover);
                image.run(db);
            }
        }
    }
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // TRUNCATE copies the WAL into the database and empties the WAL file, so the main file holds
    // every row on its own.
    must(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db,
         "checkpoint");
    sqlite3_close(db);
}

}  // namespace kvo::bench
