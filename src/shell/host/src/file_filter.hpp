#pragma once
// File-picker filters from the page's {name, extensions} lists.
#include <string>
#include <vector>

typedef struct _GtkFileFilter GtkFileFilter;

namespace kvo::shell {

// A new filter (floating reference) named `name` that shows files ending in
// "." + one of `extensions`, whatever the case of the name: GTK's patterns
// are case-sensitive, and cameras write "IMG_0001.JPG".
GtkFileFilter* make_file_filter(const std::string& name,
                                const std::vector<std::string>& extensions);

// The case-insensitive glob for one extension: "png" → "*.[pP][nN][gG]".
std::string extension_glob(const std::string& extension);

}  // namespace kvo::shell
