#include "file_name.hpp"

#include <algorithm>

#include "kvo/base/text.hpp"

namespace kvo::commands {

std::string source_file_name(std::string_view path) {
    // Trailing separators and "." components do not name anything.
    while (true) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path == ".") path = {};
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return "file";
    // A stored relative path may be written with backslashes for slashes, so
    // a name holding one would later be read as two components (and removed
    // or registered as a file that does not exist). The name is otherwise
    // kept as it was.
    std::string name(last);
    std::ranges::replace(name, '\\', '_');
    return name;
}

NameParts split_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string numbered_name(const NameParts& parts, unsigned long long n) {
    std::string out = parts.stem + "_" + std::to_string(n);
    if (parts.extension) out += "." + *parts.extension;
    return out;
}

}  // namespace kvo::commands
