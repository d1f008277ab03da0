// Writes a seeded synthetic library file in the stored format alone, as a plain
// program would (no catalogue additions), for the large-library benchmark.
//
//   kvo_make_library --assets N --out PATH [--seed S]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synthetic_library.hpp"

int main(int argc, char** argv) {
    std::int64_t assets = 1000000;
    std::uint64_t seed = 20261216;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--assets"))
            assets = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: kvo_make_library --assets N --out PATH [--seed S]\n");
        return 2;
    }
    kvo::bench::write_synthetic_library(out, assets, kvo::bench::Shape::Current, seed);
    std::printf("%s: %lld assets, seed %llu\n", out.c_str(), static_cast<long long>(assets),
                static_cast<unsigned long long>(seed));
    return 0;
}
