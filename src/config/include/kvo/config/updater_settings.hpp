#pragma once
// The updater's settings, fixed when the program is built (CMake cache
// variables KVO_UPDATER_ENDPOINT, KVO_UPDATER_PUBLIC_KEY and, for test
// builds only, KVO_UPDATER_TEST_CA and KVO_UPDATER_TEST_CONFIRM_SECONDS).

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kvo::config {

// The manifest's HTTPS address (…/KVO-APP/latest.json); empty when this
// build has none, and then every check fails with a clear message.
std::string_view updater_endpoint() noexcept;

// The updater's public key: standard base64 of the whole minisign
// public-key text (152 characters).
std::string_view updater_public_key() noexcept;

// Test builds only: the absolute path of a PEM file of certificate
// authorities trusted instead of the system's. Empty in production builds.
std::string_view updater_test_ca_file() noexcept;

// How long a newly installed version must have shown its window before it
// counts as working (and the version it replaced is removed): 10 s; test
// builds may set fewer.
unsigned updater_confirm_seconds() noexcept;

// An update archive larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxUpdateArchiveBytes = 512ull << 20;
// The unpacked tree may be at most this large, in this many entries.
inline constexpr std::uint64_t kMaxUpdateTreeBytes = 2ull << 30;
inline constexpr std::size_t kMaxUpdateTreeEntries = 50'000;

// A check fails when the manifest's whole request (connection, redirects and
// body) has not ended after this long: a server that drips a byte at a time
// would otherwise keep it going for ever without a word.
inline constexpr std::chrono::seconds kUpdateCheckDeadline{30};
// A download fails when less than this many bytes per second arrived,
// averaged over any stretch of kDownloadRateWindow.
inline constexpr std::uint64_t kMinDownloadBytesPerSecond = 16 * 1024;
inline constexpr std::chrono::seconds kDownloadRateWindow{30};

}  // namespace kvo::config
