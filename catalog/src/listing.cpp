// The paged listing with search and type filter.

#include <limits>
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

constexpr std::int64_t kMaxPageSize = 200;

// page_size × (page − 1), saturating: a huge page number gives an offset past
// every row instead of wrapping around to a negative or small one.
std::int64_t row_offset(std::int64_t page, std::int64_t page_size) {
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page_size, page - 1, &offset))
        return std::numeric_limits<std::int64_t>::max();
    return offset;
}

Result<void> bind_all(Statement& stmt, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        KVO_TRY_VOID(stmt.bind(static_cast<int>(i + 1), values[i]));
    return {};
}

}  // namespace

Result<AssetsPage> list_assets(Connection& conn, std::int64_t page, std::int64_t page_size,
                               const std::optional<std::string>& search,
                               const std::optional<std::string>& file_type) {
    page_size = std::clamp<std::int64_t>(page_size, 1, kMaxPageSize);
    if (page < 1) page = 1;
    const std::int64_t offset = row_offset(page, page_size);

    std::vector<std::string> conditions;
    std::vector<std::string> values;

    std::optional<std::string> folded_term;
    unsigned kinds = 0;
    if (search) {
        // Column and term meet in the same form: NFKC case fold on both sides,
        // so case and composition do not decide whether a name is found.
        std::string term = fold_text(trim_unicode_space(*search));
        if (!term.empty()) {
            folded_term = term;
            conditions.emplace_back("(kvo_fold(name) LIKE ? OR kvo_fold(tags) LIKE ?)");
            std::string pattern = "%" + term + "%";
            values.push_back(pattern);
            values.push_back(std::move(pattern));
        }
    }

    if (file_type && !file_type->empty() && *file_type != "all" &&
        file_type_extensions(*file_type)) {
        conditions.emplace_back("(',' || categories || ',') LIKE ?");
        values.push_back("%," + *file_type + ",%");
        kinds = kind_bit(*file_type);
    }

    // The same rows through the catalogue's additions when they can answer.
    if (auto fast =
            KVO_TRY(list_through_additions(conn, page, page_size, offset, folded_term, kinds)))
        return std::move(*fast);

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
        if (!KVO_TRY(count.step())) return fail("COUNT returned no row");
        result.total = KVO_TRY(count.integer(0));
    }
    result.total_pages =
        result.total == 0 ? 0 : result.total / page_size + (result.total % page_size != 0);

    {
        std::string sql(kAssetColumns);
        sql += where;
        // Equal creation seconds: the later row first, on every page.
        sql += " ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?";
        auto rows = KVO_TRY(Statement::prepare(conn, sql));
        KVO_TRY_VOID(bind_all(rows, values));
        const int next = static_cast<int>(values.size()) + 1;
        KVO_TRY_VOID(rows.bind(next, page_size));
        KVO_TRY_VOID(rows.bind(next + 1, offset));
        while (KVO_TRY(rows.step())) result.items.push_back(KVO_TRY(row_to_asset(rows)));
    }

    KVO_TRY_VOID(tx.commit());
    return result;
}

}  // namespace kvo::db
