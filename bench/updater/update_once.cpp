// kvo_bench_update_once <url> <ca.pem> <public key text file> <signature file> <install root> <version>
// Downloads, verifies, unpacks and switches in one release archive exactly
// as the updater does, into an existing installation folder. Exit status 0
// on success; the figures are taken by the caller (wall time, peak memory).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kvo/base/files.hpp"
#include "kvo/host/https_client.hpp"
#include "kvo/updater/install.hpp"
#include "kvo/updater/minisign.hpp"

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int die(const std::string& what) {
    std::fprintf(stderr, "update_once: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    if (argc != 7) return die("usage: <url> <ca.pem> <key.pub> <file.minisig> <install root> <version>");
    Result<updater::PublicKey> key = updater::parse_public_key(slurp(argv[3]));
    if (!key) return die(key.error().message);
    Result<updater::Signature> sig = updater::parse_signature(slurp(argv[4]));
    if (!sig) return die(sig.error().message);
    const std::filesystem::path root = argv[5];
    Result<updater::Installation> inst =
        updater::find_installation(root / "versions" / "0.1.7" / "bin" / "kvo-lumbrel");
    if (!inst) return die(inst.error().message);

    UniqueFd file(::open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid()) return die(std::string("tmpfile: ") + std::strerror(errno));
    shell::HttpsClient client(argv[2]);
    Result<std::uint64_t> got = client.get_to_file(argv[1], file.get(), 512ull << 20, {});
    if (!got) return die(got.error().message);
    Result<std::string> ok = updater::verify_file(file.get(), *sig, *key);
    if (!ok) return die(ok.error().message);
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return die("seek");
    Result<std::filesystem::path> tree = updater::install_archive(*inst, file.get(), argv[6]);
    if (!tree) return die(tree.error().message);
    return 0;
}
