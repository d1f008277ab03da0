// Imports one cover: kvo_bench_cover_once ROOT SOURCE. Prints the relative
// path of the stored picture, or the error message (exit status 1).
#include <cstdio>

#include "kvo/commands/commands.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ROOT SOURCE\n", argv[0]);
        return 2;
    }
    auto out = kvo::commands::import_cover_to_library(argv[1], argv[2]);
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", out->c_str());
    return 0;
}
