// The verifier against signatures made by minisign itself, with throwaway
// keys made for this run (no secret key is kept anywhere).
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "support.hpp"
#include "kvo/updater/minisign.hpp"

namespace kvo::updater {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::read_file;
using test::run;
using test::write_file;

// Built once per test process. Only the public key and the signature texts remain afterwards.
struct Material {
    test::TempDir dir{"kvo-minisign"};
    std::string package;     // the signed file's bytes
    std::string public_key;  // .pub text
    std::string signature;   // .minisig text, prehashed
    std::string legacy;      // .minisig text, legacy Ed
    std::string other_key_signature;
};

const Material& material() {
    // The static local runs the lambda on the first call only, and every later test shares the
    // result. The temporary folder inside Material lives until the process ends.
    static const std::unique_ptr<Material> made = [] {
        auto m = std::make_unique<Material>();
        const fs::path d = m->dir.path();
        // The opening quote plus the folder. Each use closes the quote after the file name, so a
        // folder with spaces reaches the shell as one word.
        const std::string q = "'" + d.string() + "/";
        // 200,000 bytes of a fixed pattern (i*31+7, truncated to a byte), long enough for the case
        // that flips byte 123,456.
        std::string package(200'000, '\0');
        for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 + 7);
        write_file(d / "pkg", package);
        m->package = package;
        const std::string ms = KVO_MINISIGN;
        // Two password-less key pairs are made: k signs the package, and o is the other key.
        EXPECT_EQ(run(ms + " -G -W -p " + q + "k.pub' -s " + q + "k.sec' >/dev/null"), 0);
        EXPECT_EQ(run(ms + " -G -W -p " + q + "o.pub' -s " + q + "o.sec' >/dev/null"), 0);
        // The trusted comment "release 0.2.0" is what a successful verification is expected to
        // return.
        EXPECT_EQ(run(ms + " -S -s " + q + "k.sec' -m " + q + "pkg' -x " + q +
                      "pkg.sig' -t 'release 0.2.0' >/dev/null"),
                  0);
        // The -l flag makes a legacy, non-prehashed signature with the same key.
        EXPECT_EQ(run(ms + " -S -l -s " + q + "k.sec' -m " + q + "pkg' -x " + q +
                      "pkg.legacy' >/dev/null"),
                  0);
        EXPECT_EQ(run(ms + " -S -s " + q + "o.sec' -m " + q + "pkg' -x " + q +
                      "pkg.other' >/dev/null"),
                  0);
        // Only the public halves stay.
        fs::remove(d / "k.sec");
        fs::remove(d / "o.sec");
        m->public_key = read_file(d / "k.pub");
        m->signature = read_file(d / "pkg.sig");
        m->legacy = read_file(d / "pkg.legacy");
        m->other_key_signature = read_file(d / "pkg.other");
        return m;
    }();
    return *made;
}

// Splits on '\n' with no empty last element: "a\nb\n" gives {"a","b"}, and empty text gives no
// lines. A '\r' stays inside its line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Puts a newline after every line. So for text ending in a newline with no empty lines, joining
// the split text returns it unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Re-encodes the signature line's raw bytes after `edit`.
std::string edit_signature_line(const std::string& sig_text,
                                const std::function<void(std::string&)>& edit, int line = 1) {
    auto lines = split_lines(sig_text);
    // The decode is dereferenced, so the chosen line must be valid base64.
    std::string raw = *decode_base64(lines[line]);
    edit(raw);
    lines[line] = base64(raw);
    return join_lines(lines);
}

struct Inputs {
    std::string package;
    std::string signature_setting;  // base64 of the signature text (the manifest's form)
};

struct Case {
    const char* name;
    std::function<void(Inputs&)> change;
    bool accepted;
};

// The base64 of the whole .minisig text, which is the form the verifier reads.
std::string outer(const std::string& text) {
    return base64(text);
}

// The untrusted comment and CRLF line endings may change freely. Any change to signed bytes, the
// key, the algorithm, lengths or encoding must be refused.
const Case kCases[] = {
    {"valid prehashed signature", [](Inputs&) {}, true},
    {"untrusted comment edited",
     [](Inputs& in) {
         auto lines = split_lines(*decode_base64(in.signature_setting));
         lines[0] = "untrusted comment: someone else wrote this";
         in.signature_setting = outer(join_lines(lines));
     },
     true},
    {"CRLF line endings", [](Inputs& in) {
         std::string crlf;
         const std::string text = *decode_base64(in.signature_setting);
         for (char c : text) {
             if (c == '\n') crlf += '\r';
             crlf += c;
         }
         in.signature_setting = outer(crlf);
     },
     true},
    {"one package byte flipped", [](Inputs& in) { in.package[123'456] ^= 0x01; }, false},
    {"package one byte longer", [](Inputs& in) { in.package += '\0'; }, false},
    {"trusted comment edited",
     [](Inputs& in) {
         auto lines = split_lines(*decode_base64(in.signature_setting));
         lines[2] = "trusted comment: release 9.9.9";
         in.signature_setting = outer(join_lines(lines));
     },
     false},
    {"signed by another key",
     [](Inputs& in) { in.signature_setting = outer(material().other_key_signature); }, false},
    {"another key's id put on a good signature",
     [](Inputs& in) {
         // A minisign signature line holds a 2-byte algorithm, an 8-byte key id and a 64-byte
         // signature. Byte 2 is the first byte of the key id.
         in.signature_setting = outer(edit_signature_line(
             *decode_base64(in.signature_setting), [](std::string& raw) { raw[2] ^= 0x40; }));
     },
     false},
    {"legacy Ed signature", [](Inputs& in) { in.signature_setting = outer(material().legacy); },
     false},
    {"unknown algorithm",
     [](Inputs& in) {
         in.signature_setting = outer(edit_signature_line(*decode_base64(in.signature_setting),
                                                          [](std::string& raw) { raw[1] = 'X'; }));
     },
     false},
    {"signature line of 73 bytes",
     [](Inputs& in) {
         // Dropping one byte leaves 73 of the 74 expected.
         in.signature_setting = outer(edit_signature_line(*decode_base64(in.signature_setting),
                                                          [](std::string& raw) { raw.pop_back(); }));
     },
     false},
    {"signature line of 75 bytes",
     [](Inputs& in) {
         in.signature_setting = outer(edit_signature_line(
             *decode_base64(in.signature_setting), [](std::string& raw) { raw += '\0'; }));
     },
     false},
    {"global signature of 63 bytes",
     [](Inputs& in) {
         in.signature_setting = outer(edit_signature_line(
             *decode_base64(in.signature_setting), [](std::string& raw) { raw.pop_back(); }, 3));
     },
     false},
    {"global signature bit flipped",
     [](Inputs& in) {
         in.signature_setting = outer(edit_signature_line(
             *decode_base64(in.signature_setting), [](std::string& raw) { raw[5] ^= 0x10; }, 3));
     },
     false},
    {"outer base64 in the URL-safe alphabet",
     [](Inputs& in) {
         // Lengthen the untrusted comment until the base64 uses "+" or "/".
         auto lines = split_lines(*decode_base64(in.signature_setting));
         // Each appended '~' shifts the encoding. At most eight tries are made.
         for (int i = 0; i < 8 && outer(join_lines(lines)).find_first_of("+/") == std::string::npos; ++i)
             lines[0] += '~';
         in.signature_setting = outer(join_lines(lines));
         std::string& s = in.signature_setting;
         // A failed assertion here ends only this lambda. The test body checks for it right after
         // calling `change`.
         ASSERT_NE(s.find_first_of("+/"), std::string::npos) << "vector cannot show the fault";
         // Swaps in the URL-safe alphabet, which the verifier must refuse.
         for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
     },
     false},
    {"outer base64 without padding",
     [](Inputs& in) {
         // Lengthen the untrusted comment until the text's base64 needs padding.
         auto lines = split_lines(*decode_base64(in.signature_setting));
         while (outer(join_lines(lines)).back() != '=') lines[0] += ' ';
         in.signature_setting = outer(join_lines(lines));
         while (in.signature_setting.ends_with("=")) in.signature_setting.pop_back();
     },
     false},
    {"outer text not UTF-8",
     [](Inputs& in) {
         auto lines = split_lines(*decode_base64(in.signature_setting));
         // Bytes 0xFF and 0xFE never occur in UTF-8.
         lines[0] += "\xff\xfe";
         in.signature_setting = outer(join_lines(lines));
     },
     false},
    {"a fifth line", [](Inputs& in) {
         in.signature_setting = outer(*decode_base64(in.signature_setting) + "extra\n");
     },
     false},
    {"trusted comment line missing its prefix",
     [](Inputs& in) {
         auto lines = split_lines(*decode_base64(in.signature_setting));
         // Leaves only the comment text, without "trusted comment: ".
         lines[2] = lines[2].substr(std::string("trusted comment: ").size());
         in.signature_setting = outer(join_lines(lines));
     },
     false},
    {"empty signature", [](Inputs& in) { in.signature_setting.clear(); }, false},
};

class Verifier : public ::testing::TestWithParam<Case> {};

TEST_P(Verifier, AcceptsOnlyAnIntactPrehashedSignatureByTheConfiguredKey) {
    const Material& m = material();
    // Each case starts from the intact package and the base64 of the prehashed signature, then
    // applies its change.
    Inputs in{m.package, base64(m.signature)};
    GetParam().change(in);
    // Stops here if the case's change lambda had a fatal assertion.
    if (::testing::Test::HasFatalFailure()) return;

    Result<PublicKey> key = parse_public_key_setting(base64(m.public_key));
    ASSERT_TRUE(key) << key.error().message;
    test::TempDir dir("kvo-verify");
    write_file(dir.path() / "pkg", in.package);
    const int fd = ::open((dir.path() / "pkg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Parsing and verification run inside one lambda that returns a Result. A case's verdict is
    // therefore a refusal whichever of the two steps refuses.
    Result<std::string> verdict = [&]() -> Result<std::string> {
        Signature sig = KVO_TRY(parse_signature_setting(in.signature_setting));
        return verify_file(fd, sig, *key);
    }();
    ::close(fd);
    if (GetParam().accepted) {
        ASSERT_TRUE(verdict) << verdict.error().message;
        // On success, the verifier returns the trusted comment text.
        EXPECT_EQ(*verdict, "release 0.2.0");
    } else {
        EXPECT_FALSE(verdict) << "accepted";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Verifier, ::testing::ValuesIn(kCases),
                         [](const auto& test_case) {
                             std::string n;
                             for (const char* p = test_case.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(PublicKeySetting, IsTheBase64OfTheWholeKeyTextAndRefusesOtherForms) {
    const std::string pub = material().public_key;
    const std::string setting = base64(pub);
    // The whole text, comment line included. Its length varies from key to
    // key: the comment names the key's id in hexadecimal without leading
    // zeros.
    const auto decoded = decode_base64(setting);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, pub);
    EXPECT_NE(pub.find("untrusted comment: "), std::string::npos);
    // The setting is accepted in its base64 form, and the key is accepted as plain text.
    EXPECT_TRUE(parse_public_key_setting(setting));
    EXPECT_TRUE(parse_public_key(pub));

    const std::string key_line = split_lines(pub)[1];
    std::string raw = *decode_base64(key_line);
    raw[1] = 'D';  // "ED" is a signature algorithm, never a key's
    EXPECT_FALSE(parse_public_key("untrusted comment: x\n" + base64(raw) + "\n"));
    // Cutting four base64 characters removes three raw bytes, so the key's length and alignment
    // are wrong.
    EXPECT_FALSE(parse_public_key("untrusted comment: x\n" + key_line.substr(4) + "\n"));
    // '!' is not a base64 character.
    EXPECT_FALSE(parse_public_key_setting(key_line + "!"));
    // An empty setting is refused.
    EXPECT_FALSE(parse_public_key_setting(""));
}

}  // namespace
}  // namespace kvo::updater
