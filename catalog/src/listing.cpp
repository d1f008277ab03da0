// The paged listing with search and type filter.

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kvo/base/text.hpp"
#include "kvo/catalog/db.hpp"
#include "listing_index.hpp"
#include "rows.hpp"
#include "statement.hpp"
#include "text_fold.hpp"
#include "transaction.hpp"

namespace kvo::db {
namespace {

// Upper bound for the page size; list_assets clamps every request into 1..200.
constexpr std::int64_t kMaxPageSize = 200;

// page_size × (page − 1), saturating: a huge page number gives an offset past
// every row instead of wrapping around to a negative or small one.
std::int64_t row_offset(std::int64_t page, std::int64_t page_size) {
    std::int64_t offset = 0;
    // page is at least 1 here, so page − 1 is never negative; page 3 with size 50 gives 100, and
    // page 2^62 with size 200 overflows and yields the maximum, so OFFSET lands past every row and
    // the page comes back empty.
    if (__builtin_mul_overflow(page_size, page - 1, &offset))
        return std::numeric_limits<std::int64_t>::max();
    return offset;
}

// Binds values to ?1..?n in vector order, so values must be pushed in the same order their
// placeholders appear in the WHERE text; the COUNT and the page statements share this list.
Result<void> bind_all(Statement& stmt, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        KVO_TRY_VOID(stmt.bind(static_cast<int>(i + 1), values[i]));
    return {};
}

}  // namespace

// Exact, case-sensitive match; any other text gives nullopt.
std::optional<SortOrder> parse_sort_order(std::string_view text) {
    if (text == "newest") return SortOrder::newest;
    if (text == "oldest") return SortOrder::oldest;
    if (text == "name_asc") return SortOrder::name_asc;
    if (text == "name_desc") return SortOrder::name_desc;
    return std::nullopt;
}

Result<AssetsPage> list_assets(Connection& conn, std::int64_t page, std::int64_t page_size,
                               const std::optional<std::string>& search,
                               const std::optional<std::string>& file_type, SortOrder order,
                               const std::optional<std::string>& tag) {
    // A size of 0 becomes 1 and 1000 becomes 200; a page of 0 or below becomes 1.
    page_size = std::clamp<std::int64_t>(page_size, 1, kMaxPageSize);
    if (page < 1) page = 1;
    const std::int64_t offset = row_offset(page, page_size);

    std::vector<std::string> conditions;
    std::vector<std::string> values;

    // Holds the folded term without the % wrapping; the additions path gets it as is.
    std::optional<std::string> folded_term;
    // Stays 0 when no type filter applies, which the additions path reads as no filter.
    unsigned kinds = 0;
    if (search) {
        // Column and term meet in the same form: NFKC case fold on both sides,
        // so case and composition do not decide whether a name is found.
        std::string term = fold_text(trim_unicode_space(*search));
        if (!term.empty()) {
            folded_term = term;
            // One pattern serves both placeholders, so it is pushed twice.
            conditions.emplace_back("(kvo_fold(name) LIKE ? OR kvo_fold(tags) LIKE ?)");
            std::string pattern = "%" + term + "%";
            values.push_back(pattern);
            values.push_back(std::move(pattern));
        }
    }

    // Only type names that file_type_extensions accepts filter; an empty value, "all" or an
    // unknown name adds no condition.
    if (file_type && !file_type->empty() && *file_type != "all" &&
        file_type_extensions(*file_type)) {
        // Commas on both sides make the pattern match whole fields only: "3d,image" becomes
        // ",3d,image," and matches "%,image,%", while "images" does not.
        conditions.emplace_back("(',' || categories || ',') LIKE ?");
        values.push_back("%," + *file_type + ",%");
        kinds = kind_bit(*file_type);
    }

    std::optional<std::string> folded_tag;
    if (tag) {
        std::string wanted = fold_text(trim_unicode_space(*tag));
        if (!wanted.empty()) {
            // The tag is compared in folded form, as the search term is.
            conditions.emplace_back("kvo_tag_in(tags, ?)");
            values.push_back(wanted);
            folded_tag = std::move(wanted);
        }
    }

    // The same rows through the catalogue's additions when they can answer.
    if (auto fast = KVO_TRY(list_through_additions(conn, page, page_size, offset, folded_term,
                                                   kinds, order, folded_tag)))
        return std::move(*fast);

    // Reached when the additions gave no page; no conditions leave where empty, so every row
    // counts.
    std::string where;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        where += i == 0 ? "WHERE " : " AND ";
        where += conditions[i];
    }

    // Count and page read one snapshot, so total and items agree.
    auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Deferred));

    AssetsPage result;
    result.page = page;
    result.page_size = page_size;
    {
        auto count = KVO_TRY(Statement::prepare(conn, "SELECT COUNT(*) FROM assets " + where));
        KVO_TRY_VOID(bind_all(count, values));
        // COUNT(*) always yields one row; no row is treated as an error.
        if (!KVO_TRY(count.step())) return fail("COUNT returned no row");
        result.total = KVO_TRY(count.integer(0));
    }
    // Ceiling division: 101 rows at 50 a page gives 2 + 1 = 3 pages; 0 rows gives 0 pages.
    result.total_pages =
        result.total == 0 ? 0 : result.total / page_size + (result.total % page_size != 0);

    {
        std::string sql(kAssetColumns);
        sql += where;
        // Equal keys: the later row first, on every page.
        switch (order) {
            case SortOrder::newest: sql += " ORDER BY created_at DESC"; break;
            case SortOrder::oldest: sql += " ORDER BY created_at ASC"; break;
            case SortOrder::name_asc: sql += " ORDER BY name COLLATE kvo_name ASC"; break;
            case SortOrder::name_desc: sql += " ORDER BY name COLLATE kvo_name DESC"; break;
        }
        // The rowid tiebreak makes page boundaries stable among equal keys.
        sql += ", rowid DESC LIMIT ? OFFSET ?";
        auto rows = KVO_TRY(Statement::prepare(conn, sql));
        KVO_TRY_VOID(bind_all(rows, values));
        // LIMIT and OFFSET follow the filter values: with a search (two values) they bind to ?3
        // and ?4.
        const int next = static_cast<int>(values.size()) + 1;
        KVO_TRY_VOID(rows.bind(next, page_size));
        KVO_TRY_VOID(rows.bind(next + 1, offset));
        while (KVO_TRY(rows.step())) result.items.push_back(KVO_TRY(row_to_asset(rows)));
    }

    KVO_TRY_VOID(tx.commit());
    return result;
}

Result<TagList> list_tags(Connection& conn, TagOrder order, const std::optional<std::string>& prefix,
                         const std::optional<std::string>& contains, std::int64_t limit) {
    std::vector<TagSpelling> spellings;
    // The additions give spellings already ordered by fold; the fallback below counts them from
    // each asset's tags text.
    if (auto fast = KVO_TRY(tag_spellings_through_additions(conn))) {
        spellings = std::move(*fast);
    } else {
        // Without the additions: every asset's tags, counted here.
        std::map<std::pair<std::string, std::string>, std::int64_t> counts;
        auto tx = KVO_TRY(Transaction::begin(conn, TxMode::Deferred));
        auto read = KVO_TRY(Statement::prepare(conn, "SELECT tags FROM assets"));
        while (KVO_TRY(read.step()))
            for (auto& [fold, spelling] : asset_tags(KVO_TRY(read.text(0))))
                ++counts[{std::move(fold), std::move(spelling)}];
        KVO_TRY_VOID(tx.commit());
        // std::map iterates by (fold, spelling), so both paths hand the loop below spellings
        // grouped by fold.
        for (auto& [name, n] : counts) spellings.push_back({name.first, name.second, n});
    }

    // An absent prefix or part becomes an empty string, which every fold starts with and contains,
    // so it filters nothing.
    const std::string want_prefix = prefix ? fold_text(trim_unicode_space(*prefix)) : std::string();
    const std::string want_part = contains ? fold_text(trim_unicode_space(*contains)) : std::string();
    struct Tag {
        std::string fold;
        std::string spelling;
        std::int64_t best = 0;  // assets spelling it so
        std::int64_t count = 0;
        std::string key;  // the spelling's sort key
    };
    std::vector<Tag> tags;
    // By fold: the spellings of one tag are neighbours.
    for (auto& s : spellings) {
        // Filters on the fold, not the spelling; spellings with no remaining assets are skipped.
        if (!s.fold.starts_with(want_prefix) || s.fold.find(want_part) == std::string::npos ||
            s.count <= 0)
            continue;
        // A new entry starts whenever the fold changes, which relies on the grouping above.
        if (tags.empty() || tags.back().fold != s.fold) tags.push_back({s.fold, {}, 0, 0, {}});
        Tag& t = tags.back();
        t.count += s.count;
        // The most frequent spelling; among equals the smallest by bytes.
        if (s.count > t.best || (s.count == t.best && s.spelling < t.spelling)) {
            t.best = s.count;
            t.spelling = std::move(s.spelling);
        }
    }
    // Each sort key is computed once per tag here rather than inside every comparison.
    for (auto& t : tags) t.key = name_sort_key(t.spelling);
    auto by_name = [](const Tag& a, const Tag& b) {
        // The fold breaks ties between equal sort keys, so the order is total.
        return a.key != b.key ? a.key < b.key : a.fold < b.fold;
    };
    // A negative limit gives 0 tags; a limit above the tag count gives all of them.
    const auto n = std::min<std::size_t>(tags.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    auto first = [&](auto less) {
        // Only the first n are put in order; the rest are left unsorted and are not returned.
        std::partial_sort(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(n), tags.end(), less);
    };
    if (order == TagOrder::count)
        first([&](const Tag& a, const Tag& b) { return a.count != b.count ? a.count > b.count : by_name(a, b); });
    else
        first(by_name);

    TagList out;
    // The total counts every tag that passed the filters, not just the n returned.
    out.total = static_cast<std::int64_t>(tags.size());
    out.tags.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.tags.push_back({std::move(tags[i].spelling), tags[i].count});
    return out;
}

}  // namespace kvo::db
