#pragma once
// How a copied file is named inside its asset folder.

#include <optional>
#include <string>
#include <string_view>

namespace kvo::commands {

// The last component of `source_path` ("a/b/" gives "b"), or "file" when
// there is none ("", "/", a path ending in "..") or it is not valid UTF-8;
// each backslash in it becomes "_" (the path rules read it as a separator).
[[nodiscard]] std::string source_file_name(std::string_view source_path);

struct NameParts {
    std::string stem;
    // Absent when the name has no '.', or its only '.' is the first
    // character (".gitignore"); present and empty for "notes.".
    std::optional<std::string> extension;
};

[[nodiscard]] NameParts split_file_name(std::string_view name);

// The n-th alternative (n >= 1) to a taken name: stem_n.ext, or stem_n.
[[nodiscard]] std::string numbered_name(const NameParts& parts, unsigned long long n);

}  // namespace kvo::commands
