#pragma once
// Minisign signatures, checked with libsodium.
//
// Only the prehashed form is accepted: algorithm "ED", an Ed25519 signature
// over the BLAKE2b-512 hash of the file. The legacy form ("Ed", a signature
// over the raw bytes) is refused, as is every other algorithm. The trusted
// comment is only trusted once the global signature over
// signature ‖ trusted comment has been checked.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 (the "+/" alphabet, padded); anything else fails.
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

// A public key as minisign writes it: an "untrusted comment:" line and the
// key line. A text of the key line alone is accepted too.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// The build setting: standard base64 of the whole public-key text.
[[nodiscard]] Result<PublicKey> parse_public_key_setting(std::string_view base64_text);

// A signature file's text (four lines).
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

// The manifest's `signature`: standard base64 of the whole signature text,
// which must be UTF-8.
[[nodiscard]] Result<Signature> parse_signature_setting(std::string_view base64_text);

// Checks the file open on `fd` (read from its start, streamed) against the
// signature and the key. Returns the trusted comment on success.
[[nodiscard]] Result<std::string> verify_file(int fd, const Signature& sig, const PublicKey& key);

}  // namespace kvo::updater
