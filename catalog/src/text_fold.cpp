/*
 * Implements the catalogue's text folding, name ordering and tag splitting, both as C++ functions
 * and as the SQLite functions and collation that register_fold_function installs. Folding
 * lower-cases pure ASCII directly and sends other text to ICU's shared NFKC-casefold normaliser;
 * fold_text falls back to lower_full when ICU fails, while kvo_fold reports an SQL error instead.
 * Name order comes from one lazily created root-locale collator, used both for sort-key blobs and
 * for the kvo_name collation, with byte order as the fallback when the collator could not be made.
 * Every SQL callback catches all exceptions and reports them as out of memory.
 */
#include "text_fold.hpp"

#include <sqlite3.h>
#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kvo/base/text.hpp"
#include "kvo/catalog/db.hpp"

namespace kvo::db {
namespace {

icu::UnicodeString from_utf8(std::string_view utf8) {
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// True when every byte is below 0x80; empty text counts as ASCII.
bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Looked up once on first use; a failed lookup is cached as nullptr, so later calls never retry
// it.
const icu::Normalizer2* nfkc_casefold() {
    // The instance is owned by ICU, immutable and safe to share between threads.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// Folds non-ASCII text; false when ICU cannot (no data, out of memory).
bool fold_unicode(std::string_view utf8, std::string& out) {
    const icu::Normalizer2* norm = nfkc_casefold();
    if (norm == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    // Only well-formed input goes straight to normalizeUTF8; ill-formed input takes the UTF-16
    // path through from_utf8, where bad sequences become U+FFFD.
    if (is_valid_utf8(utf8)) {
        // Straight from UTF-8 to UTF-8: no round trip through UTF-16.
        out.clear();
        // The sink appends to the cleared out; the size passed is only an initial capacity hint.
        icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(utf8.size()));
        norm->normalizeUTF8(0,
                            icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())),
                            sink, nullptr, status);
        return U_SUCCESS(status);
    }
    icu::UnicodeString folded = norm->normalize(from_utf8(utf8), status);
    if (U_FAILURE(status)) return false;
    out = to_utf8(folded);
    return true;
}

// kvo_fold(text): NULL stays NULL, and any other value is read as its text form, so a number is
// folded as its digits.
void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    // The byte count is read after sqlite3_value_text so it covers the UTF-8 conversion; a null
    // pointer for a value that is not NULL means SQLite could not allocate that conversion.
    int n = sqlite3_value_bytes(argv[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    // ASCII fast path: lower-case while copying; leave for ICU at the first
    // byte above 0x7F. Most names and tags take only this path.
    char* buf = static_cast<char*>(sqlite3_malloc(n + 1));
    if (buf == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    int i = 0;
    for (; i < n; ++i) {
        unsigned char c = text[i];
        // Example: "ABé" copies "ab", then stops at index 2 on the first byte of é; the partial
        // buffer is freed and the whole text goes to ICU.
        if (c >= 0x80) break;
        buf[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    // buf has n+1 bytes but only n are passed; ownership moves to SQLite, which frees it with
    // sqlite3_free.
    if (i == n) {
        sqlite3_result_text(ctx, buf, n, sqlite3_free);
        return;
    }
    sqlite3_free(buf);
    try {
        std::string out;
        // On ICU failure kvo_fold reports an SQL error rather than falling back to lower_full as
        // fold_text does.
        if (!fold_unicode(
                std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)),
                out)) {
            sqlite3_result_error(ctx, "kvo_fold: Unicode case folding failed", -1);
            return;
        }
        sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (...) {
        // Nothing may unwind through SQLite's C frames.
        sqlite3_result_error_nomem(ctx);
    }
}

// Numeric collation compares runs of digits by their value, so "file9" sorts before "file10". Any
// failure during setup caches nullptr for good, and callers then fall back to byte order.
const icu::Collator* name_collator() {
    // Created once; a collator's const operations are safe from any thread.
    static const icu::Collator* instance = []() -> const icu::Collator* {
        UErrorCode status = U_ZERO_ERROR;
        icu::Collator* c = icu::Collator::createInstance(icu::Locale::getRoot(), status);
        if (U_FAILURE(status) || c == nullptr) return nullptr;
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) {
            delete c;
            return nullptr;
        }
        return c;
    }();
    return instance;
}

// NULL input gives NULL; a null pointer for any other value means the text conversion ran out of
// memory.
void sort_key_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) sqlite3_result_null(ctx);
        else sqlite3_result_error_nomem(ctx);
        return;
    }
    try {
        const std::string key = name_sort_key(std::string_view(
            reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
        sqlite3_result_blob64(ctx, key.data(), key.size(), SQLITE_TRANSIENT);
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

// kvo_tag_in(tags, fold): whether one of the tags of a tag text has that fold.
void tag_in_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    // If either argument is NULL, or cannot be converted to text, the result is NULL rather than
    // 0, which a WHERE clause also treats as no match.
    const unsigned char* tags = sqlite3_value_text(argv[0]);
    const unsigned char* fold = sqlite3_value_text(argv[1]);
    if (tags == nullptr || fold == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    try {
        const std::string_view want(reinterpret_cast<const char*>(fold),
                                    static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
        bool found = false;
        // Only the tags are folded here, never the second argument, so only an already folded term
        // can match: tags "Red, BLUE" with "blue" give 1, but with "Blue" they give 0. Once a
        // match is found, || skips folding the remaining tags.
        for (const auto& tag : split_tags(std::string_view(
                 reinterpret_cast<const char*>(tags), static_cast<std::size_t>(sqlite3_value_bytes(argv[0])))))
            found = found || fold_text(tag) == want;
        sqlite3_result_int(ctx, found ? 1 : 0);
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

// Uses the same collator as name_sort_key, so the collation and the sort-key blobs order names
// alike. Without a collator, or when the comparison fails, it falls back to memcmp with the
// shorter text first on a shared prefix: "ab" against "abc" compares 2 bytes equal, then returns 2
// - 3 = -1.
int name_collation(void*, int a_len, const void* a, int b_len, const void* b) noexcept {
    const icu::Collator* coll = name_collator();
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        coll == nullptr
            ? UCOL_EQUAL
            : coll->compareUTF8(icu::StringPiece(static_cast<const char*>(a), a_len),
                                icu::StringPiece(static_cast<const char*>(b), b_len), status);
    if (U_FAILURE(status) || coll == nullptr) {
        const int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(a_len, b_len)));
        return c != 0 ? c : a_len - b_len;
    }
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace

// Without a collator the key is the UTF-8 text itself, so sorting the keys falls back to byte
// order.
std::string name_sort_key(std::string_view utf8) {
    const icu::Collator* coll = name_collator();
    if (coll == nullptr) return std::string(utf8);
    const icu::UnicodeString text = from_utf8(utf8);
    // The first guess is twice the byte length plus 16, and at least 64, so a 10-byte name gets 64
    // bytes. getSortKey returns the full length it needs, closing zero included, so a buffer that
    // is too small is grown to exactly that size and the call repeated.
    std::string key(std::max<std::size_t>(64, utf8.size() * 2 + 16), '\0');
    for (;;) {
        const std::int32_t need = coll->getSortKey(
            text, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
        // A length that is not positive is treated as failure, and the raw text is returned as the
        // key.
        if (need <= 0) return std::string(utf8);
        if (static_cast<std::size_t>(need) <= key.size()) {
            key.resize(static_cast<std::size_t>(need) - 1);  // without the closing zero byte
            return key;
        }
        key.resize(static_cast<std::size_t>(need));
    }
}

// Duplicates are found by a linear scan of out, so the first spelling wins: "Red, red, Blue" gives
// (red, Red) and (blue, Blue).
std::vector<std::pair<std::string, std::string>> asset_tags(std::string_view tags) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& tag : split_tags(tags)) {
        std::string fold = fold_text(tag);
        bool seen = false;
        for (const auto& [f, spelling] : out) seen = seen || f == fold;
        if (!seen) out.emplace_back(std::move(fold), std::move(tag));
    }
    return out;
}

// Splits on every comma and trims each part; parts left empty are dropped, so " a,,b , " gives a
// and b, and empty text gives an empty vector.
std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        std::string part = trim_unicode_space(text.substr(0, comma));
        if (!part.empty()) out.push_back(std::move(part));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// ASCII is lower-cased byte by byte; other text is converted through UTF-16, with ill-formed
// sequences replaced by U+FFFD, and lower-cased there.
std::string lower_full(std::string_view utf8) {
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    icu::UnicodeString text = from_utf8(utf8);
    text.toLower(icu::Locale::getRoot());
    return to_utf8(text);
}

std::string fold_text(std::string_view utf8) {
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    std::string out;
    // When the normaliser is unavailable or fails, this falls back to plain lower-casing, which
    // applies no NFKC normalisation.
    if (!fold_unicode(utf8, out)) return lower_full(utf8);
    return out;
}

// Stops at the first failing registration and returns SQLite's message and code; functions
// registered before it stay on the connection.
Result<void> register_fold_function(sqlite3* db) {
    int rc = sqlite3_create_function_v2(db, "kvo_fold", 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, fold_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    rc = sqlite3_create_function_v2(db, "kvo_sortkey", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    sort_key_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    rc = sqlite3_create_function_v2(db, "kvo_tag_in", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    tag_in_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    rc = sqlite3_create_collation_v2(db, "kvo_name", SQLITE_UTF8, nullptr, name_collation, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    return {};
}

}  // namespace kvo::db
