#pragma once
// The operating system's description of an errno value, the text the page
// shows after the fixed part of a file command's message.

#include <string>

namespace kvo::commands {

[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace kvo::commands
