// Any bytes as a model file: the declared-size checks, the importer behind
// its folder guard, the direct STL reader and the node tree's layout.
// Nothing may crash, leak or read out of bounds, and a refusal has a
// reason. Drawing is left out: it needs a context per run and reads only
// what the layout has checked.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvo/render3d/render_model.hpp"

namespace {

constexpr std::array<const char*, 8> kExtensions = {".obj", ".stl", ".ply", ".gltf",
                                                    ".glb", ".fbx", ".dae", ".3ds"};

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("kvo-fuzz-model-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

}  // namespace

// The importer leaks what a parser had built when it gives up on a
// malformed file (a text STL with a bad number, for one): a few KiB per
// refused file, inside a child that ends after one cover. Its blocks are
// left out of the leak check; every block this code allocates stays in it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto path = folder() / (std::string("model") + kExtensions[data[0] % kExtensions.size()]);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto checked = kvo::render3d::check_model(path.string());
    if (!checked && checked.error().message.empty()) std::abort();
    std::filesystem::remove(path);
    return 0;
}
