// Any bytes through the decode-and-convert path of cover import: format
// recognition, the three decoders, orientation, resampling, flattening and
// the JPEG writer. Nothing may crash, leak or read out of bounds, and a
// result is either a JPEG or an error with a reason.

#include <cstdint>
#include <cstdlib>

#include "kvo/codec/cover_pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto out = kvo::codec::make_cover_jpeg({data, size});
    if (out) {
        if (out->size() < 4 || (*out)[0] != 0xFF || (*out)[1] != 0xD8) std::abort();
    } else if (out.error().message.empty()) {
        std::abort();
    }
    return 0;
}
