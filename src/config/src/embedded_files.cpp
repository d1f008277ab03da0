/*
 * Looks files up by linear exact match and decodes each in one brotli call into a buffer of its
 * recorded original size.
 */
#include "kvo/config/embedded_files.hpp"

#include <brotli/decode.h>

namespace kvo::config {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files,
                                       std::string_view path) noexcept {
    for (const EmbeddedFile& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.original_size, '\0');
    std::size_t out_size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(file.size, file.data, &out_size,
                                                          reinterpret_cast<uint8_t*>(out.data()));
    // A stream longer than original_size fails for lack of room; a shorter one fails here on the
    // size check.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.original_size)
        return fail("embedded file is damaged: " + std::string(file.path));
    return out;
}

}  // namespace kvo::config
