/*
 * Implements the updater tests' helpers: whole-file reads and writes, running child processes and
 * collecting their exit status, and building ustar archives and gzip streams byte by byte.
 * run_args builds on start_args and wait_status, gathering the child's combined output through a
 * pipe. make_tar and gzip are used together to produce archives whose headers are exactly as
 * chosen.
 */
#include "support.hpp"

#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace kvo::test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as an error.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A path that cannot be opened also leaves the stream failed, so it throws here too.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

int run(const std::string& command_line) {
    const int status = std::system(command_line.c_str());
    // A shell ended by a signal gives -1 here, unlike wait_status's 128 + signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t start_args(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int output_fd) {
    std::vector<std::string> env_text;
    // Copies this process's environment but drops each entry whose NAME= prefix matches one in
    // env, so env's values replace rather than duplicate them. For example, env {"LANG=C"} drops
    // an inherited LANG=en_US.UTF-8 and appends LANG=C.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
            return entry.starts_with(mine.substr(0, mine.find('=') + 1));
        });
        if (!replaced) env_text.emplace_back(entry);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawnp wants mutable char* arrays, so argv is copied into strings whose buffers can be
    // pointed at; env_text and argv_copy must live until the spawn call returns.
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_fd >= 0) {
        // Standard output and error both go to the same descriptor, giving one interleaved stream.
        posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
    }
    pid_t pid = 0;
    // posix_spawnp looks up args[0] on PATH, so names like cmake or bash need no full path.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by signal 9 yields 137, the same value a shell reports.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_args(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::string* output) {
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; only the dup2 copies on 1 and 2
    // survive exec.
    if (output != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = start_args(argv, env, pipe_fds[1]);
    if (output != nullptr) {
        ::close(pipe_fds[1]);
        char buf[4096];
        ssize_t n;
        while (pid > 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
            output->append(buf, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
    }
    return pid > 0 ? wait_status(pid) : -1;
}

std::string base64(const std::string& bytes) {
    // The encoded length includes a terminating NUL, which resize then trims off.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Writes each entry as a 512-byte ustar header followed by its data padded to a multiple of 512,
// without checking names, types or links, so tests can build entries a normal tar would not write.
std::string make_tar(const std::vector<TarEntry>& entries) {
    std::string tar;
    for (const TarEntry& e : entries) {
        char h[512] = {};
        // Names longer than 100 bytes are cut; a 100-byte name fills the field with no NUL.
        std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
        std::snprintf(h + 100, 8, "%07o", e.mode);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        // Eleven octal digits plus a NUL hold sizes up to 8 GiB minus one byte.
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(e.data.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = e.type;
        std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        // While summing, the checksum field counts as eight spaces, as ustar requires; six octal
        // digits and a NUL then overwrite it, leaving the last space.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        tar.append(h, sizeof h);
        tar += e.data;
        // For example, 600 bytes of data are followed by 424 zero bytes to reach 1024.
        tar.append((512 - e.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    tar.append(1024, '\0');
    return tar;
}

std::string gzip(const std::string& bytes) {
    z_stream zs{};
    // 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of the zlib wrapper.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole output, so one deflate call with Z_FINISH completes
    // the stream.
    std::string out(deflateBound(&zs, bytes.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace kvo::test
