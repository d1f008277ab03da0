// kvo-release: the release command's checks, made by the updater's own code
// so that a release and the clients that read it cannot disagree.
//
//   kvo-release version <text>
//       exit 0 when <text> is a version the updater accepts; else one line
//       on standard error and exit 1.
//   kvo-release manifest --out <file> --version <v> --notes <text> --url <url>
//                        --archive <file> --signature <file> [--public-key <base64>]
//       writes the update manifest with the JSON encoder, then reads the
//       written file back with the updater's reader and checks that it offers
//       exactly this version, address and signature, and that the archive
//       verifies with that signature (against the public key, when given:
//       the key a build carries). Exit 0 only then; else one line, exit 1.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "kvo/base/files.hpp"
#include "kvo/base/json.hpp"
#include "kvo/updater/manifest.hpp"
#include "kvo/updater/minisign.hpp"
#include "kvo/updater/semver.hpp"

namespace {

namespace up = kvo::updater;

int refuse(const std::string& message) {
    std::fprintf(stderr, "release: %s\n", message.c_str());
    return 1;
}

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string now_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[32] = {};
    ::gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

int check_version(std::string_view text) {
    if (!up::parse_semver(text))
        return refuse("\"" + std::string(text) + "\" is not a semantic version");
    return 0;
}

int write_manifest(const std::map<std::string, std::string>& opt) {
    for (const char* name : {"--out", "--version", "--notes", "--url", "--archive", "--signature"})
        if (!opt.contains(name)) return refuse(std::string("manifest: ") + name + " is missing");
    const std::string& version = opt.at("--version");
    if (int rc = check_version(version)) return rc;
    std::string signature_text;
    if (!read_text(opt.at("--signature"), signature_text))
        return refuse("cannot read " + opt.at("--signature"));
    const std::string signature = base64(signature_text);

    kvo::Json manifest = {
        {"version", version},
        {"notes", opt.at("--notes")},
        {"pub_date", now_utc()},
        {"platforms", {{up::kPlatform, {{"url", opt.at("--url")}, {"signature", signature}}}}},
    };
    std::string text;
    try {
        text = manifest.dump(2) + "\n";
    } catch (const kvo::Json::exception&) {
        return refuse("the notes are not valid UTF-8 text");
    }
    {
        std::ofstream out(opt.at("--out"), std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return refuse("cannot write " + opt.at("--out"));
    }

    // What a client will read: the file as written, through its own reader.
    std::string written;
    if (!read_text(opt.at("--out"), written)) return refuse("cannot read " + opt.at("--out") + " back");
    kvo::Result<up::UpdateOffer> offer = up::read_manifest(written);
    if (!offer) return refuse("the written manifest is refused by the updater: " + offer.error().message);
    if (offer->version != version || offer->url != opt.at("--url") ||
        offer->signature != signature || offer->notes != opt.at("--notes"))
        return refuse("the written manifest does not offer what was released");
    kvo::Result<up::Signature> sig = up::parse_signature_setting(offer->signature);
    if (!sig) return refuse("the manifest's signature is refused by the updater: " + sig.error().message);
    if (auto key = opt.find("--public-key"); key != opt.end()) {
        kvo::Result<up::PublicKey> pk = up::parse_public_key_setting(key->second);
        if (!pk) return refuse("the build's KVO_UPDATER_PUBLIC_KEY is refused: " + pk.error().message);
        kvo::UniqueFd fd(::open(opt.at("--archive").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return refuse("cannot read " + opt.at("--archive"));
        if (kvo::Result<std::string> r = up::verify_file(fd.get(), *sig, *pk); !r)
            return refuse("the archive's signature does not verify against the build's "
                          "KVO_UPDATER_PUBLIC_KEY (" + r.error().message +
                          "): --key is not the secret key of that public key");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "version" && argc == 3) return check_version(argv[2]);
    if (command == "manifest" && argc % 2 == 0) {
        std::map<std::string, std::string> opt;
        for (int i = 2; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
        return write_manifest(opt);
    }
    std::fprintf(stderr,
                 "usage: kvo-release version <text>\n"
                 "       kvo-release manifest --out F --version V --notes N --url U "
                 "--archive A --signature S [--public-key K]\n");
    return 2;
}
