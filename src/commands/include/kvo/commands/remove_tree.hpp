#pragma once
#include <string>

namespace kvo::commands {

// Removes the folder `path` with everything in it, depth first. Links met
// inside are removed themselves, never followed; if `path` itself is a link
// only the link goes. Removal goes on past failures where it can; returns 0,
// or the errno of the first failure. A missing path, or one holding a NUL
// (which names no file), is 0 with nothing removed.
[[nodiscard]] int remove_tree(const std::string& path);

}  // namespace kvo::commands
