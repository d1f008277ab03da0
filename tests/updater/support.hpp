#pragma once
// Helpers of the updater tests: files, commands, and tar.gz archives built
// entry by entry (for entries no well-behaved tar would write).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvo::test {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Runs a shell command line; returns its exit status.
int run(const std::string& command_line);
// Runs `argv` (no shell) with `env` added to this process's environment
// (NAME=value; a NAME= entry sets it empty); standard output and error go
// to `output` when given. Returns the exit status, or 128 + the signal.
int run_args(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             std::string* output = nullptr);
// Starts the same without waiting, standard output and error on `output_fd`
// (inherited when -1); returns the process id, or -1.
pid_t start_args(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int output_fd = -1);
// Waits for `pid`: its exit status, or 128 + the signal.
int wait_status(pid_t pid);
std::string base64(const std::string& bytes);

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '2' symlink, '1' hard link, '3' char device, '6' FIFO
    std::string data;
    std::string link;
    std::uint32_t mode = 0644;
};

// A ustar archive of `entries` followed by the two zero blocks, as raw tar.
std::string make_tar(const std::vector<TarEntry>& entries);
// gzip-compresses `bytes`.
std::string gzip(const std::string& bytes);

}  // namespace kvo::test
