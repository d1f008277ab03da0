#pragma once
// The application's identity towards the system. The identifier also names
// the per-user data folder that holds the settings store's files, and the
// icons and the .desktop entry installed beside the program.
#include <string_view>

namespace kvo::shell {

inline constexpr std::string_view kProductName = "KVO";
inline constexpr std::string_view kAppVersion = "0.1.7";
inline constexpr std::string_view kAppIdentifier = "com.brackwell.kvo";
inline constexpr std::string_view kPackageName = "kvo-lumbrel";

}  // namespace kvo::shell
