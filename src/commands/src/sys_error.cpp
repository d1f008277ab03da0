/*
 * Turns an errno into the system's message text via std::system_category.
 */
#include "sys_error.hpp"

#include <system_error>

namespace kvo::commands {

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number);
}

}  // namespace kvo::commands
