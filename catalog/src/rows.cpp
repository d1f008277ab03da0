/*
 * Converts between the stored comma-joined category text and a list, and reads one result row into
 * an AssetRow by column position.
 */
#include "rows.hpp"

namespace kvo::db {

std::vector<std::string> split_categories(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The condition start <= size also reads the piece after the last comma. Example: with "a,,b,"
    // start goes 0, 2, 3, 5, 6, and only "a" and "b" are kept.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

Result<AssetRow> row_to_asset(const Statement& row) {
    AssetRow asset;
    asset.id = KVO_TRY(row.text(0));
    asset.name = KVO_TRY(row.text(1));
    asset.tags = KVO_TRY(row.text(2));
    asset.asset_rel_path = KVO_TRY(row.text(3));
    asset.cover_rel_path = KVO_TRY(row.text(4));
    asset.created_at = KVO_TRY(row.text(5));
    asset.categories = split_categories(KVO_TRY(row.text(6)));
    asset.file_count = KVO_TRY(row.integer(7));
    return asset;
}

// Entries that are empty or hold a comma do not survive a round trip through split_categories.
std::string join_categories(const std::vector<std::string>& categories) {
    std::string out;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (i > 0) out += ',';
        out += categories[i];
    }
    return out;
}

}  // namespace kvo::db
