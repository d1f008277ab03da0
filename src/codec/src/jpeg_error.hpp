#pragma once
// libjpeg error handling shared by the JPEG decoder and writer. libjpeg's
// default error_exit calls exit(); ours records the message and jumps back
// to the setjmp of the small function that made the failing call. Those
// functions hold nothing with a destructor, so the jump skips no C++ object.

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>

namespace kvo::codec {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Installs the jumping error_exit (and quiet warnings) on `manager`; returns
// the pointer to store in the codec struct's `err`.
jpeg_error_mgr* install_jpeg_errors(JpegErrorManager* manager);

}  // namespace kvo::codec
