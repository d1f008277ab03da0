/*
 * Tests unpack_tar_gz, which reads from an open archive descriptor and writes into an open folder
 * descriptor. A tree packed by the system tar must come back intact, while archives built with
 * make_tar and gzip, and damaged ones, must be refused. Each refusal's message has to name its
 * reason, and nothing may be written outside the destination.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "support.hpp"
#include "kvo/updater/unpack.hpp"

namespace kvo::updater {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// scratch/a.tar.gz is rewritten on each call. dest is created first because it must be opened as a
// folder, and the test closes both descriptors itself after the call.
Result<void> unpack_bytes(const std::string& gz, const fs::path& scratch, const fs::path& dest,
                          const UnpackLimits& limits = {}) {
    test::write_file(scratch / "a.tar.gz", gz);
    fs::create_directories(dest);
    const int in = ::open((scratch / "a.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Result<void> r = unpack_tar_gz(in, out, limits);
    ::close(in);
    ::close(out);
    return r;
}

TEST(Unpack, ReproducesATreeThatTarPacked) {
    test::TempDir dir("kvo-unpack");
    const fs::path src = dir.path() / "src";
    const std::string long_dir(120, 'd');  // past ustar's 100-character name field
    fs::create_directories(src / "bin");
    fs::create_directories(src / "share" / long_dir / "deep");
    fs::create_directories(src / "empty");
    std::string big(300'000, '\0');
    // The pattern's period of 251 bytes does not divide 512, so blocks that are dropped or read
    // out of order change the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    test::write_file(src / "bin" / "kvo-lumbrel", "#!/bin/sh\necho hi\n");
    fs::permissions(src / "bin" / "kvo-lumbrel", fs::perms(0755));
    test::write_file(src / "share" / long_dir / "deep" / "big.bin", big);
    test::write_file(src / "share" / "empty-file", "");
    fs::create_symlink("../share/empty-file", src / "bin" / "link");
    // KVO_TAR names the tar program; packing "." from src stores every entry under ./ with the
    // long folder name included.
    ASSERT_EQ(test::run(std::string(KVO_TAR) + " -czf '" + (dir.path() / "t.tar.gz").string() +
                        "' -C '" + src.string() + "' ."),
              0);

    const fs::path dest = dir.path() / "dest";
    ASSERT_TRUE(unpack_bytes(test::read_file(dir.path() / "t.tar.gz"), dir.path(), dest));
    EXPECT_EQ(test::read_file(dest / "bin" / "kvo-lumbrel"), "#!/bin/sh\necho hi\n");
    // Only the owner execute bit is compared, not the whole mode.
    EXPECT_EQ(fs::status(dest / "bin" / "kvo-lumbrel").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(test::read_file(dest / "share" / long_dir / "deep" / "big.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(dest / "share" / "empty-file"));
    EXPECT_TRUE(fs::is_directory(dest / "empty"));
    // The link target is kept as its relative text, not resolved.
    EXPECT_EQ(fs::read_symlink(dest / "bin" / "link"), "../share/empty-file");
}

TEST(Unpack, DropsSpecialModeBits) {
    test::TempDir dir("kvo-unpack");
    const fs::path dest = dir.path() / "dest";
    // Mode 06777 carries setuid and setgid. The file must come out as 0755, with those bits and
    // group and other write removed.
    ASSERT_TRUE(unpack_bytes(
        test::gzip(test::make_tar({{.name = "suid", .data = "x", .mode = 06777}})), dir.path(),
        dest));
    struct stat st{};
    ASSERT_EQ(::stat((dest / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

struct Refusal {
    const char* name;
    std::vector<TarEntry> entries;
    // A fragment that the error message must contain.
    const char* why;
};

// Every case fits the limits used below (1000 bytes, 4 entries) except the last two: one has five
// entries, the other 1200 bytes of data.
const Refusal kRefusals[] = {
    {"dot-dot name", {{.name = "../outside/x", .data = "x"}}, "leaves the tree"},
    {"dot-dot inside a name", {{.name = "a/../../outside/x", .data = "x"}}, "leaves the tree"},
    {"absolute name", {{.name = "/tmp/kvo-absolute-x", .data = "x"}}, "absolute"},
    {"link to an absolute path", {{.name = "l", .type = '2', .link = "/etc"}}, "link leaves"},
    {"link climbing out", {{.name = "a/l", .type = '2', .link = "../../outside"}}, "link leaves"},
    {"link climbing after a name", {{.name = "l", .type = '2', .link = "a/../.."}}, "link leaves"},
    {"write through an inner link",
     {{.name = "d", .type = '5'}, {.name = "l", .type = '2', .link = "d"},
      {.name = "l/x", .data = "x"}},
     "is a link"},
    {"hard link", {{.name = "f", .data = "x"}, {.name = "h", .type = '1', .link = "f"}}, "hard link"},
    {"character device", {{.name = "null", .type = '3'}}, "device"},
    {"block device", {{.name = "sda", .type = '4'}}, "device"},
    {"FIFO", {{.name = "fifo", .type = '6'}}, "FIFO"},
    {"unknown type", {{.name = "x", .type = 'Z'}}, "unknown entry type"},
    {"entry twice", {{.name = "f", .data = "a"}, {.name = "f", .data = "b"}}, "twice"},
    {"file over a link", {{.name = "l", .type = '2', .link = "."}, {.name = "l", .data = "b"}}, "twice"},
    {"too many entries",
     {{.name = "1", .data = ""}, {.name = "2", .data = ""}, {.name = "3", .data = ""},
      {.name = "4", .data = ""}, {.name = "5", .data = ""}},
     "entries"},
    {"too many bytes", {{.name = "a", .data = std::string(600, 'a')}, {.name = "b", .data = std::string(600, 'b')}},
     "bytes"},
};

class UnpackRefuses : public ::testing::TestWithParam<Refusal> {};

// The destination lies two levels down, at work/dest. After each refusal the check covers the
// outside folder and the absolute path from the table.
TEST_P(UnpackRefuses, WritesNothingOutsideTheFolder) {
    test::TempDir dir("kvo-unpack");
    fs::create_directories(dir.path() / "outside");
    const fs::path dest = dir.path() / "work" / "dest";
    Result<void> r = unpack_bytes(test::gzip(test::make_tar(GetParam().entries)), dir.path(),
                                  dest, {.max_total_bytes = 1000, .max_entries = 4});
    ASSERT_FALSE(r) << "accepted";
    EXPECT_NE(r.error().message.find(GetParam().why), std::string::npos) << r.error().message;
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    EXPECT_FALSE(fs::exists("/tmp/kvo-absolute-x"));
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& test_case) {
                             std::string n;
                             for (const char* p = test_case.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(UnpackRefuses, DamagedArchives) {
    test::TempDir dir("kvo-unpack");
    // 5000 bytes span ten 512-byte blocks, giving a compressed stream long enough to damage in the
    // middle.
    const std::string tar = test::make_tar({{.name = "f", .data = std::string(5000, 'f')}});
    const std::string gz = test::gzip(tar);

    std::string bad_sum = tar;
    bad_sum[0] = 'g';  // name changed, checksum not
    std::string corrupt = gz;
    // Flipping bits mid-stream breaks the deflate data itself rather than the trailer.
    corrupt[corrupt.size() / 2] ^= 0x55;
    // The gzip trailer: CRC-32 then length of the uncompressed data, each
    // four bytes, little-endian. Every entry reads well before it.
    std::string bad_crc = gz;
    // size - 8 is the first CRC-32 byte, and size - 4 below is the first length byte.
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    std::string bad_length = gz;
    bad_length[bad_length.size() - 4] ^= 0x01;
    // Each case pairs the message fragment it expects with its bytes, and all four kinds of
    // cut-off archive must report truncated.
    const std::pair<const char*, std::string> cases[] = {
        {"checksum", test::gzip(bad_sum)},
        {"corrupt", corrupt},
        {"incorrect data check", bad_crc},
        {"incorrect length check", bad_length},
        {"truncated", gz.substr(0, gz.size() - 8)},  // no trailer at all
        {"data after the end", test::gzip(tar + "not padding")},
        {"truncated", gz.substr(0, gz.size() - 10)},
        {"truncated", test::gzip(tar.substr(0, 1024))},
        {"truncated", test::gzip(tar.substr(0, tar.size() - 1024))},  // no end marker
        {"truncated", test::gzip("")},
    };
    // Each case unpacks into its own folder dN, so output left by one case cannot meet the next.
    int i = 0;
    for (const auto& [why, bytes] : cases) {
        Result<void> r = unpack_bytes(bytes, dir.path(), dir.path() / ("d" + std::to_string(i++)));
        EXPECT_FALSE(r) << "accepted: " << why;
        if (!r) {
            EXPECT_NE(r.error().message.find(why), std::string::npos) << r.error().message;
        }
    }
}

// An archive as tar writes it, padded to a whole record: the trailer lies
// after the padding, past the end marker the entries stop at.
TEST(UnpackRefuses, ATarArchiveWhoseTrailerDoesNotMatch) {
    // The untouched archive must unpack first, so the later refusals can only come from the
    // changed trailer.
    test::TempDir dir("kvo-unpack");
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "bin");
    test::write_file(src / "bin" / "kvo-lumbrel", std::string(3000, 'k'));
    ASSERT_EQ(test::run(std::string(KVO_TAR) + " -czf '" + (dir.path() / "t.tar.gz").string() +
                        "' -C '" + src.string() + "' ."),
              0);
    const std::string gz = test::read_file(dir.path() / "t.tar.gz");
    ASSERT_TRUE(unpack_bytes(gz, dir.path(), dir.path() / "good"));
    // Flips the high bit of the first CRC-32 byte, then of the first length byte.
    for (const std::size_t from_end : {8, 4}) {
        std::string bad = gz;
        bad[bad.size() - from_end] ^= 0x80;
        const fs::path dest = dir.path() / ("bad" + std::to_string(from_end));
        Result<void> r = unpack_bytes(bad, dir.path(), dest);
        EXPECT_FALSE(r) << "accepted a trailer changed " << from_end << " bytes from the end";
        if (!r) {
            // Unlike the make_tar cases, where the CRC and the length each have their own wording,
            // both changes here must report corrupt.
            EXPECT_NE(r.error().message.find("corrupt"), std::string::npos) << r.error().message;
        }
    }
}

}  // namespace
}  // namespace kvo::updater
