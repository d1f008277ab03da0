/*
 * Turns the page's extension lists into named GTK file filters whose glob patterns match
 * regardless of ASCII case.
 */
#include "file_filter.hpp"

#include <gtk/gtk.h>

namespace kvo::shell {

// Letters become bracket pairs and glob characters are bracketed so they stay literal; for
// example, "Tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string extension_glob(const std::string& extension) {
    std::string glob = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower != upper) {
            glob += '[';
            glob += lower;
            glob += upper;
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A literal character: the page names extensions, not patterns.
            glob += '[';
            glob += c;
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

GtkFileFilter* make_file_filter(const std::string& name,
                                const std::vector<std::string>& extensions) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& ext : extensions) {
        // A lone "*" matches every file, rather than the literal "*.[*]" that extension_glob would
        // give.
        if (ext == "*") {
            gtk_file_filter_add_pattern(filter, "*");
            continue;
        }
        gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
    }
    return filter;
}

}  // namespace kvo::shell
