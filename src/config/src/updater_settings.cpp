#include "kvo/config/updater_settings.hpp"

// The values come from the build (see CMakeLists.txt); this file alone is
// compiled with them, so changing a setting rebuilds one object.
#ifndef KVO_UPDATER_ENDPOINT
#define KVO_UPDATER_ENDPOINT ""
#endif
#ifndef KVO_UPDATER_PUBLIC_KEY
#define KVO_UPDATER_PUBLIC_KEY ""
#endif
#ifndef KVO_UPDATER_TEST_CA
#define KVO_UPDATER_TEST_CA ""
#endif
#ifndef KVO_UPDATER_TEST_CONFIRM_SECONDS
#define KVO_UPDATER_TEST_CONFIRM_SECONDS 10
#endif

namespace kvo::config {

std::string_view updater_endpoint() noexcept {
    return KVO_UPDATER_ENDPOINT;
}

std::string_view updater_public_key() noexcept {
    return KVO_UPDATER_PUBLIC_KEY;
}

std::string_view updater_test_ca_file() noexcept {
    return KVO_UPDATER_TEST_CA;
}

unsigned updater_confirm_seconds() noexcept {
    return KVO_UPDATER_TEST_CONFIRM_SECONDS;
}

}  // namespace kvo::config
