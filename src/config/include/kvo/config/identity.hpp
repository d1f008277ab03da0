#pragma once
// The application's identity towards the system. Fixed when the program is
// built; the updater compares `kVersion` with offered versions. The version
// comes from the one place it is written, project() in the top
// CMakeLists.txt, through the build's KVO_VERSION* definitions.

#include <string_view>

namespace kvo::config {

inline constexpr std::string_view kProductName = "KVO";
inline constexpr std::string_view kVersion = KVO_VERSION;
inline constexpr int kVersionMajor = KVO_VERSION_MAJOR;
inline constexpr int kVersionMinor = KVO_VERSION_MINOR;
inline constexpr int kVersionPatch = KVO_VERSION_PATCH;
// Names the per-user data folder ($XDG_DATA_HOME/com.brackwell.kvo).
inline constexpr std::string_view kIdentifier = "com.brackwell.kvo";
inline constexpr std::string_view kPackageName = "kvo-lumbrel";

}  // namespace kvo::config
