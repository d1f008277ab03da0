#pragma once
// The update manifest served at the updater's endpoint:
//   {"version": "0.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .sig text>"}}}
// or `url` and `signature` at the top level instead of `platforms`.

#include <cstddef>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"
#include "kvo/updater/semver.hpp"

namespace kvo::updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";
// A manifest is a few hundred bytes; anything past this is not one.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct UpdateOffer {
    std::string version;  // as written in the manifest
    SemVer semver;
    std::string notes;
    std::string pub_date;
    std::string url;        // https only
    std::string signature;  // base64 of the whole signature text, as written
};

// Reads a manifest for `platform`. Refuses text that is not a JSON object,
// larger than kMaxManifestBytes, without a semantic `version`, without an
// entry for the platform (nor a top-level one), or whose url is not https.
[[nodiscard]] Result<UpdateOffer> read_manifest(std::string_view text,
                                                std::string_view platform = kPlatform);

// True when `offer` ranks above the running version by semantic-version
// precedence; the running version must itself be semantic.
[[nodiscard]] Result<bool> is_newer(const UpdateOffer& offer, std::string_view running);

// True for an absolute "https://" URL with a host (scheme compared without case).
[[nodiscard]] bool is_https_url(std::string_view url);

// The manifest is not signed, so its `version` alone must never decide what
// is installed: each release's signature carries the trusted comment
//   KVO <version> <platform>            e.g. "KVO 0.2.0 linux-x86_64"
// (written by scripts/release.sh; keep the two in step), and an archive is
// installed only when that comment names exactly the offered version and
// this platform.
[[nodiscard]] std::string release_comment(std::string_view version,
                                          std::string_view platform = kPlatform);

// Refuses a verified trusted comment that is not release_comment(version, platform).
[[nodiscard]] Result<void> check_release_comment(std::string_view trusted_comment,
                                                 std::string_view version,
                                                 std::string_view platform = kPlatform);

}  // namespace kvo::updater
