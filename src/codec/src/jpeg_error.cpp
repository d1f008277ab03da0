#include "jpeg_error.hpp"

#include <jerror.h>

#include <cstring>

namespace kvo::codec {

namespace {

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings about damaged scan data are passed over, as every image viewer
// does; a file that simply ends early is an error, because libjpeg would
// otherwise fill the missing part with grey and call it a picture.
extern "C" void on_jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(cinfo);
}

}  // namespace

jpeg_error_mgr* install_jpeg_errors(JpegErrorManager* manager) {
    jpeg_error_mgr* pub = jpeg_std_error(&manager->pub);
    pub->error_exit = on_jpeg_error;
    pub->emit_message = on_jpeg_message;
    std::strcpy(manager->message, "JPEG error");
    return pub;
}

}  // namespace kvo::codec
