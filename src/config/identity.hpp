#pragma once
// The application's identity towards the system. Fixed when the program is
// built; the updater compares `kVersion` with offered versions.

#include <string_view>

namespace kvo::config {

inline constexpr std::string_view kProductName = "KVO";
inline constexpr std::string_view kVersion = "0.1.7";
// Names the per-user data folder ($XDG_DATA_HOME/com.brackwell.kvo).
inline constexpr std::string_view kIdentifier = "com.brackwell.kvo";
inline constexpr std::string_view kPackageName = "kvo-lumbrel";

}  // namespace kvo::config
