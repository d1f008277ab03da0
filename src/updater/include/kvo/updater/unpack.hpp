#pragma once
// Unpacks a release archive (tar, gzip-compressed) into an empty folder.
//
// Only plain files, folders and symbolic links that stay inside the tree are
// made. Refused: absolute names, ".." components, hard links, devices and
// FIFOs, links whose target leaves the tree, an entry met twice, names with
// NUL or too long, more entries or more bytes than the limits, a corrupt or
// truncated archive, one whose gzip trailer (CRC-32 and length of the
// uncompressed data) does not match, and anything but zero padding after
// the archive's end marker. Nothing is ever written through a link: every folder on
// the way is opened without following links. Files and folders are synced
// before success is returned. On failure the folder is left as it is, for the
// caller to remove.

#include <cstddef>
#include <cstdint>

#include "kvo/base/result.hpp"

namespace kvo::updater {

struct UnpackLimits {
    std::uint64_t max_total_bytes = 1ull << 30;  // file contents, uncompressed
    std::size_t max_entries = 20'000;
};

// `archive_fd` is read from its current offset; `dest_dir_fd` is an open,
// empty folder.
[[nodiscard]] Result<void> unpack_tar_gz(int archive_fd, int dest_dir_fd,
                                         const UnpackLimits& limits = {});

}  // namespace kvo::updater
