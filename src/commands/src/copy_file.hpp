#pragma once
// Copies one file's bytes and permission bits into a new file.

#include <sys/types.h>

#include <string>

namespace kvo::commands {

// Copies the open regular file `src_fd` (of `size` bytes) into the open,
// empty file `dst_fd`, trying the kernel's fast paths first: a reflink
// clone where the file system shares blocks, then copy_file_range, then a
// plain read/write loop. Copies the `size` bytes the file had when it was
// looked at (to its end when it reports none: some special files have
// content anyway). Returns 0 or the errno of the failure.
[[nodiscard]] int copy_file_contents(int src_fd, int dst_fd, off_t size);

}  // namespace kvo::commands
