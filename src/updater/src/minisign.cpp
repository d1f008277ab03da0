/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. Lines
 * are split by lines_of and their base64 decoded strictly; the decoded bytes begin with a two-byte
 * algorithm tag and an eight-byte key id, followed by the key or signature. verify_file takes a
 * parsed Signature and PublicKey, compares key ids and hashes the whole file with BLAKE2b-512. It
 * checks the Ed25519 signature over that hash, then the global signature over the signature bytes
 * followed by the trusted comment, and only then returns the comment.
 */
#include "kvo/updater/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kvo/base/text.hpp"

namespace kvo::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Decoded sizes: 2 + 8 + 32 = 42 bytes for a key line, and 2 + 8 + 64 = 74 for a signature line.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;

Result<void> ready() {
    // The static runs sodium_init once, on first use, and keeps its result, so a failed start
    // fails every later call the same way.
    static const int rc = sodium_init();
    if (rc < 0) return fail("signature check unavailable: libsodium could not start");
    return {};
}

// Splits into lines at "\n", dropping one "\r" before it; a final newline
// does not make an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Example: "a\r\nb\n" gives {"a", "b"}, "a\n\nb" keeps the empty middle line, and "" gives no
    // lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t at) {
    // Copies N bytes starting at `at`; callers check the decoded length first, so bytes holds at
    // least at + N.
    std::memcpy(out.data(), bytes.data() + at, N);
}

std::string hex_id(const KeyId& id) {
    // minisign prints key ids as the little-endian 64-bit number in hex.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are printed from last to first, two uppercase digits each: bytes 01 02 … 08 give
    // "0807060504030201".
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 15];
    }
    return out;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    KVO_TRY_VOID(ready());
    // Four base64 characters decode to at most three bytes; the three extra bytes leave room for a
    // final partial group.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Empty text is refused outright. With no characters to ignore, whitespace fails, and `end`
    // must reach the end of the text, so trailing characters are refused as well.
    if (text.empty() ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("not standard base64");
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return fail("public key: expected a comment line and a key line");
    Result<std::string> raw = decode_base64(lines[0]);
    // Bytes 0–1 are the algorithm, 2–9 the key id and 10–41 the key; a key must carry "Ed", while
    // its signatures must carry "ED".
    if (!raw || raw->size() != kKeyBytes) return fail("public key: malformed key line");
    if (raw->compare(0, 2, "Ed") != 0) return fail("public key: unsupported algorithm");
    PublicKey key;
    copy_into(key.key_id, *raw, 2);
    copy_into(key.key, *raw, 10);
    return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
    Result<std::string> text = decode_base64(base64_text);
    if (!text) return fail("public key: not standard base64");
    if (!is_valid_utf8(*text)) return fail("public key: not UTF-8 text");
    return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    // The lines come in order: untrusted comment, signature, trusted comment, global signature. A
    // fifth line, even a blank one, makes the count wrong.
    if (lines.size() != 4) return fail("signature: expected four lines");
    if (!lines[0].starts_with(kUntrusted)) return fail("signature: no untrusted comment line");
    if (!lines[2].starts_with(kTrusted)) return fail("signature: no trusted comment line");

    Result<std::string> raw = decode_base64(lines[1]);
    if (!raw || raw->size() != kSigBytes) return fail("signature: malformed signature line");
    // The legacy tag is checked first so that it gets its own message; any tag other than "ED" is
    // then refused.
    if (raw->compare(0, 2, "Ed") == 0)
        return fail("signature: legacy signature over the raw file refused (prehashed ED required)");
    if (raw->compare(0, 2, "ED") != 0) return fail("signature: unsupported algorithm");

    Result<std::string> global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return fail("signature: malformed global signature");

    Signature sig;
    copy_into(sig.key_id, *raw, 2);
    copy_into(sig.signature, *raw, 10);
    // The comment is the text after "trusted comment: "; it is not trusted until verify_file has
    // checked the global signature.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(sig.global_signature, *global, 0);
    return sig;
}

Result<Signature> parse_signature_setting(std::string_view base64_text) {
    Result<std::string> text = decode_base64(base64_text);
    if (!text) return fail("signature: not standard base64");
    // The decoded text must be UTF-8 before its lines are parsed.
    if (!is_valid_utf8(*text)) return fail("signature: not UTF-8 text");
    return parse_signature(*text);
}

Result<std::string> verify_file(int fd, const Signature& sig, const PublicKey& key) {
    KVO_TRY_VOID(ready());
    // A different key id is refused before any reading, with both ids shown the way minisign
    // prints them.
    if (sig.key_id != key.key_id)
        return fail("signature: made with another key (key id " + hex_id(sig.key_id) +
                    ", expected " + hex_id(key.key_id) + ")");

    crypto_generichash_state state;
    // No key and the maximum output length of 64 bytes make this BLAKE2b-512.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    off_t offset = 0;
    for (;;) {
        // pread from offset 0 reads the whole file whatever the descriptor's position and leaves
        // that position unchanged; interrupted reads are retried.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("signature: cannot read the file: ") + std::strerror(errno));
        }
        if (n == 0) break;
        crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
        offset += n;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());

    // The Ed25519 signature covers the 64-byte hash, not the file's bytes.
    if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                    key.key.data()) != 0)
        return fail("signature: the file does not match its signature");

    // The global signature covers the 64 signature bytes followed by the comment text, so the
    // comment cannot be paired with a different file signature.
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()),
                               sig.signature.size());
    signed_comment += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("signature: the trusted comment does not match its signature");
    return sig.trusted_comment;
}

}  // namespace kvo::updater
