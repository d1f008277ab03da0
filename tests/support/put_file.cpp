/*
 * Creates any missing parent folders, then writes the text in binary mode, truncating an existing
 * file.
 */
#include "test_support/put_file.hpp"

#include <fstream>

namespace kvo::test {

void put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kvo::test
