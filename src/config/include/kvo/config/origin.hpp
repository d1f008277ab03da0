#pragma once
// Where the page comes from. The built program serves it from memory on its
// own scheme; a development build (-DKVO_DEV_SERVER=ON) loads it from the
// dev server instead.

#include <string_view>

namespace kvo::config {

struct Origin {
    std::string_view scheme;
    std::string_view host;
    int port;  // -1: the scheme's default
};

inline constexpr std::string_view kAppScheme = "kvo";

#ifdef KVO_DEV_SERVER
inline constexpr bool kUseDevServer = true;
inline constexpr Origin kPageOrigin{"http", "localhost", 1420};
inline constexpr std::string_view kPageBaseUrl = "http://localhost:1420";
#else
inline constexpr bool kUseDevServer = false;
inline constexpr Origin kPageOrigin{kAppScheme, "localhost", -1};
inline constexpr std::string_view kPageBaseUrl = "kvo://localhost";
#endif

}  // namespace kvo::config
