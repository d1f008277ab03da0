#pragma once
// Duplicates: a file whose bytes are already in the library, or appear
// earlier in the same import. Found by a content hash (XXH3, 128 bits) that
// the library keeps for its files in a side table of ours beside the
// catalogue's own tables (kvo_file_hash: path, size, modification time, hash;
// a file changed on disk is hashed again, a missing table is made again),
// and confirmed by comparing the bytes before two files are called the same.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/import/plan.hpp"

namespace kvo::import {

using Digest = std::array<std::uint8_t, 16>;

// The hash of a file's bytes; fails with the system's text.
[[nodiscard]] Result<Digest> hash_file(const std::string& path);

// Where a walked file's bytes already are.
struct Duplicate {
    enum class Of { library, import } of = Of::library;
    std::string where;  // a library-relative path, or a path under the chosen folder
};

struct HashProgress {
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

struct DuplicateHooks {
    std::function<void(const HashProgress&)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

struct DuplicateScan {
    std::vector<std::optional<Digest>> digests;       // per walked file (none when it could not be read)
    std::vector<std::optional<Duplicate>> duplicates;  // per walked file
    bool cancelled = false;
};

// Hashes every walked file and finds which are duplicates. Library files of
// a size no walked file has are never read.
[[nodiscard]] Result<DuplicateScan> find_duplicates(db::Connection& conn, const std::string& library_root,
                                                    const Walk& walk, const DuplicateHooks& hooks = {});

// Records the hashes of files just stored in the library (library-relative
// paths), in one short transaction.
[[nodiscard]] Result<void> remember_hashes(db::Connection& conn, const std::string& library_root,
                                           const std::vector<std::pair<std::string, Digest>>& stored);

}  // namespace kvo::import
