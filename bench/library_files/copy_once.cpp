// Copies one asset file: kvo_bench_copy_once ROOT SOURCE ASSET_ID. Prints
// the relative path of the copy, or the error message (exit status 1).
#include <cstdio>

#include "kvo/commands/commands.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROOT SOURCE ASSET_ID\n", argv[0]);
        return 2;
    }
    auto out = kvo::commands::copy_asset_file({argv[1], argv[2], argv[3]});
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", out->asset_rel_path.c_str());
    return 0;
}
