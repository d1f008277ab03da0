/*
 * Exercises the shell's file-chooser filters. make_file_filter builds a named GtkFileFilter from a
 * list of extensions, and these tests offer it bare display names. The checks show that matching
 * ignores letter case and needs the name to end in a dot and a listed extension. Characters such
 * as brackets are taken literally, as the globs produced by extension_glob confirm.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "file_filter.hpp"

namespace kvo::shell {
namespace {

// Only the display name is offered, so the filter decides on the name alone.
bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

TEST(FileFilter, TheImageFilterShowsImagesWhateverTheCaseOfTheirNames) {
    GtkFileFilter* filter = make_file_filter("Image", {"png", "jpg", "jpeg", "webp"});
    // The new filter is floating; sinking it gives the test a reference it can drop with
    // g_object_unref.
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Image");
    for (const char* name : {"a.png", "E.PNG", "IMG_0001.JPG", "photo.Jpeg", "x.webp", "y.WebP"})
        EXPECT_TRUE(shows(filter, name)) << name;
    for (const char* name : {"a.gif", "png", "a.png.txt", "a.pn", "a.jpgx", "notes.txt"})
        EXPECT_FALSE(shows(filter, name)) << name;
    g_object_unref(filter);
}

TEST(FileFilter, ExtensionsAreNamesNotPatterns) {
    EXPECT_EQ(extension_glob("glb"), "*.[gG][lL][bB]");
    // Only letters get both cases in the glob; digits stay as they are.
    EXPECT_EQ(extension_glob("7z"), "*.7[zZ]");
    GtkFileFilter* filter = make_file_filter("Odd", {"[a]"});
    g_object_ref_sink(filter);
    EXPECT_TRUE(shows(filter, "x.[a]"));
    EXPECT_FALSE(shows(filter, "x.a"));
    g_object_unref(filter);
}

}  // namespace
}  // namespace kvo::shell
