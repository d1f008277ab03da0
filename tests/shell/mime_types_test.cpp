/*
 * Checks the extension-to-type mapping against a table of paths. Each case gives a path and the
 * exact Content-Type string expected, and a failing case reports its path.
 */
#include "mime_types.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MimeTypes, ByExtensionCaseInsensitiveNeverSniffed) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Upper-case extensions such as .JPG and .MOV map like lower-case ones. No extension, a
    // trailing dot, a dot only in a folder name, or an unknown extension each give
    // application/octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-4f2a.js", "text/javascript; charset=utf-8"},
        {"/assets/index.css", "text/css; charset=utf-8"},
        {"/kvo.svg", "image/svg+xml"},
        {"/h/u/Cover.JPG", "image/jpeg"},
        {"/h/u/a.webp", "image/webp"},
        {"/h/u/clip.mp4", "video/mp4"},
        {"/h/u/clip.MOV", "video/quicktime"},
        {"/h/u/tone.mp3", "audio/mpeg"},
        {"/h/u/doc.pdf", "application/pdf"},
        {"/h/u/model.glb", "model/gltf-binary"},
        {"/h/u/fonts/inter.woff2", "font/woff2"},
        {"/h/u/noext", "application/octet-stream"},
        {"/h/u/trailing.", "application/octet-stream"},
        {"/h/u.d/noext", "application/octet-stream"},
        {"/h/u/archive.unknownext", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(kvo::shell::mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
