/*
 * Turns the manifest's JSON text into an UpdateOffer and judges it. read_manifest checks the size,
 * parses without exceptions and requires a semantic version. It then takes the platform's entry
 * from `platforms`, or falls back to a top-level url and signature, and accepts only an https
 * address. is_newer ranks the offer against the running version, and release_comment and
 * check_release_comment tie a verified signature's trusted comment to the offered version and
 * platform.
 */
#include "kvo/updater/manifest.hpp"

#include <nlohmann/json.hpp>

namespace kvo::updater {
namespace {

// The plain (map-backed) JSON type: growing its arrays and objects moves
// values instead of copying them, so deep nesting cannot recurse the parser
// into a stack overflow.
using PlainJson = nlohmann::json;

// A missing key and a JSON null both give ""; any other non-text value is an error, so "notes": 3
// refuses the whole manifest.
Result<std::string> optional_string(const PlainJson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(std::string("update manifest: `") + key + "` is not text");
    return it->get<std::string>();
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    const char first = url[kScheme.size()];
    if (first == '/' || first == '?' || first == '#') return false;
    // A space, control character or DEL anywhere refuses the URL; bytes from 0x80 up pass.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

std::string release_comment(std::string_view version, std::string_view platform) {
    // ("0.2.0", "linux-x86_64") gives "KVO 0.2.0 linux-x86_64".
    return "KVO " + std::string(version) + " " + std::string(platform);
}

Result<void> check_release_comment(std::string_view trusted_comment, std::string_view version,
                                   std::string_view platform) {
    const std::string expected = release_comment(version, platform);
    // Compared byte for byte, with no trimming or case folding.
    if (trusted_comment == expected) return {};
    return fail("update refused: the archive is signed as \"" + std::string(trusted_comment) +
                "\", not as \"" + expected + "\"");
}

Result<UpdateOffer> read_manifest(std::string_view text, std::string_view platform) {
    // Checked before parsing, so oversized text never reaches the parser.
    if (text.size() > kMaxManifestBytes)
        return fail("update manifest: larger than " + std::to_string(kMaxManifestBytes) +
                    " bytes");
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    PlainJson doc = PlainJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return fail("update manifest: not JSON");
    if (!doc.is_object()) return fail("update manifest: not a JSON object");

    UpdateOffer offer;
    auto version = doc.find("version");
    if (version == doc.end()) return fail("update manifest: no `version`");
    if (!version->is_string()) return fail("update manifest: `version` is not text");
    offer.version = version->get<std::string>();
    Result<SemVer> semver = parse_semver(offer.version);
    if (!semver) return fail("update manifest: " + semver.error().message);
    offer.semver = std::move(*semver);
    offer.notes = KVO_TRY(optional_string(doc, "notes"));
    offer.pub_date = KVO_TRY(optional_string(doc, "pub_date"));

    // The platform's object in `platforms` wins. When `platforms` is absent, null or lacks this
    // platform, the top level is used, but only if it has a url or a signature.
    const PlainJson* entry = nullptr;
    auto platforms = doc.find("platforms");
    if (platforms != doc.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return fail("update manifest: `platforms` is not an object");
        auto it = platforms->find(std::string(platform));
        if (it != platforms->end()) {
            if (!it->is_object())
                return fail("update manifest: the entry for " + std::string(platform) +
                            " is not an object");
            entry = &*it;
        }
    }
    if (!entry) {
        if (!doc.contains("url") && !doc.contains("signature"))
            return fail("update manifest: no update for this platform (" + std::string(platform) +
                        ")");
        entry = &doc;
    }
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string()) return fail("update manifest: no `url`");
    // An empty signature counts as none; its content is not decoded here.
    if (signature == entry->end() || !signature->is_string() ||
        signature->get_ref<const std::string&>().empty())
        return fail("update manifest: no `signature`");
    offer.url = url->get<std::string>();
    offer.signature = signature->get<std::string>();
    if (!is_https_url(offer.url))
        return fail("update manifest: the archive's address is not https: " + offer.url);
    return offer;
}

Result<bool> is_newer(const UpdateOffer& offer, std::string_view running) {
    Result<SemVer> current = parse_semver(running);
    if (!current) return fail("running version: " + current.error().message);
    // The result rests on precedence alone: an offer of 1.0.0-rc.1 is newer than a running 0.9.9,
    // and equal precedence gives false.
    return compare_precedence(offer.semver, *current) > 0;
}

}  // namespace kvo::updater
