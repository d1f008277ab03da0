// Any bytes as any kind of file through the cover maker's own work, in
// process: the picture decoders, the PDF renderer and the sound tag reader
// (the first byte picks the kind). Nothing may crash, leak or read out of
// bounds, and a result is either a JPEG or an error with a reason. Video and
// sound decoding go through GStreamer's own plugins and are left to the
// child's limits.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "kvo/covers/maker.hpp"
#include "media.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0] % 3;
    ++data;
    --size;
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    if (pick == 2) {
        // The tag reader alone: a picture it finds must come from the bytes.
        auto picture = kvo::covers::embedded_picture(fd);
        if (picture && picture->size() > size) std::abort();
    } else {
        const auto kind = pick == 0 ? kvo::covers::SourceKind::image : kvo::covers::SourceKind::document;
        auto out = kvo::covers::cover_from_fd(fd, kind, "fuzz");
        if (out) {
            if (out->size() < 4 || (*out)[0] != 0xFF || (*out)[1] != 0xD8) std::abort();
        } else if (out.error().message.empty()) {
            std::abort();
        }
    }
    ::close(fd);
    return 0;
}
