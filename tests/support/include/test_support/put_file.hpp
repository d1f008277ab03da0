#pragma once
#include <filesystem>
#include <string_view>

namespace kvo::test {

// Writes `text` to `path`, making its missing folders first.
void put_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kvo::test
