#pragma once
#include <string>

namespace kvo {

// A random version-4 UUID in lower-case hyphenated form (36 characters),
// from the kernel's random source (getrandom).
std::string new_uuid_v4();

// True when `text` has the lower-case hyphenated 8-4-4-4-12 form.
bool is_uuid_text(const std::string& text);

}  // namespace kvo
