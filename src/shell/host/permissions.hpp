#pragma once
// The permission table of the window "main": which host operations the page
// may call, with which arguments. check_permission (host_services.hpp) is
// the entry point; what is below is shared with the dispatcher and tests.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"

namespace kvo::shell {

// Arguments larger than this (as JSON text) are refused before anything else.
inline constexpr std::size_t kMaxHostArgsBytes = 1 << 20;

// Every operation the table grants, in table order.
std::span<const std::string_view> granted_operations();

// The external-process service's list of programs the page may run. It is
// empty, and an empty list allows nothing.
bool program_allowed(std::string_view program, std::span<const std::string_view> allowed);

}  // namespace kvo::shell
