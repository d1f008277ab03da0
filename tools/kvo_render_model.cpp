// kvo-render-model <model> <out.jpg>: a model file's cover, drawn and
// written as the library stores covers. Exit 0 when written, 1 with the
// reason on stderr when the model gives no cover, 2 on a usage error.

#include <cstdio>
#include <fstream>
#include <string>

#include "kvo/codec/cover_pipeline.hpp"
#include "kvo/render3d/render_model.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvo-render-model <model> <out.jpg>\n");
        return 2;
    }
    auto image = kvo::render3d::render_model(argv[1]);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().message.c_str());
        return 1;
    }
    auto jpeg = kvo::codec::cover_jpeg_from_image(std::move(*image));
    if (!jpeg) {
        std::fprintf(stderr, "%s\n", jpeg.error().message.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
