#pragma once
// Small helpers shared by the backend tests: a temporary folder, file
// writing, a real PNG image, and a dispatcher call that returns the answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvo/dispatch/dispatcher.hpp"
#include "test_support/temp_dir.hpp"
#include "kvo/base/json.hpp"
#include "kvo/catalog/server.hpp"

namespace kvo::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An 8 × 6 red RGB PNG file.
inline std::string small_png() {
    static const std::uint8_t kBytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x08, 0x02, 0x00, 0x00, 0x00, 0x71,
        0x67, 0x48, 0xac, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x38,
        0xa1, 0xa1, 0x81, 0x15, 0x31, 0x0c, 0xa4, 0x04, 0x00, 0x80, 0xf7, 0x34, 0x81, 0x38, 0x25,
        0xbd, 0xe3, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

inline std::shared_ptr<server::AppState> in_memory_state() {
    auto state = server::make_in_memory_state();
    if (!state) throw std::runtime_error("in-memory catalogue: " + state.error().message);
    return *state;
}

// Keys of a JSON object, in their order.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace kvo::test
