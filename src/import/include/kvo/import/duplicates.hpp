#pragma once
// Duplicates: a file whose bytes are already in the library, or appear
// earlier in the same import. Found by a content hash (XXH3, 128 bits) that
// the library keeps for its files in a side table of ours beside the
// catalogue's own tables (kvo_file_hash: path, size, modification time, hash;
// a file changed on disk is hashed again, a missing table is made again),
// and confirmed by comparing the bytes before two files are called the same.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvo/base/result.hpp"
#include "kvo/catalog/connection.hpp"
#include "kvo/commands/import_files.hpp"
#include "kvo/import/plan.hpp"

struct sqlite3_stmt;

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

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

// The library's files that may hold the bytes of a walked file (those of a
// size some walked file has), by hash.
struct LibraryHashes {
    std::unordered_multimap<Digest, std::string, DigestHash> by_digest;  // -> library-relative path
    bool cancelled = false;
};

// Lets an import copy while the walked files are still being hashed: the
// importer waits only for the hashes of the files it is about to copy, and
// the hashing keeps at most `max_lead_bytes` ahead of the copies (unless the
// importer is waiting for it), so that what it read is still in the page
// cache when it is copied: each file is read from the disk once.
class HashFront {
  public:
    explicit HashFront(std::uint64_t max_lead_bytes) : max_lead_(max_lead_bytes) {}

    // The hasher: the first `count` walked files are hashed, `bytes` in all.
    void hashed(std::size_t count, std::uint64_t bytes);
    // The hasher ended (at the end, or cancelled).
    void finish();
    // The hasher, before each file: false once the importer gave up.
    [[nodiscard]] bool wait_for_room();

    // The importer: waits until the first `count` walked files are hashed;
    // false when the hasher ended before (cancelled).
    [[nodiscard]] bool wait_hashed(std::size_t count);
    // The importer: `bytes` more were copied.
    void consumed(std::uint64_t bytes);
    // The importer ended: the hasher stops at its next file.
    void abandon();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint64_t max_lead_;
    std::size_t count_ = 0;
    std::uint64_t hashed_bytes_ = 0;
    std::uint64_t consumed_bytes_ = 0;
    bool importer_waiting_ = false;
    bool finished_ = false;
    bool abandoned_ = false;
};

// Hashes every walked file and finds which are duplicates. Library files of
// a size no walked file has are never read.
[[nodiscard]] Result<DuplicateScan> find_duplicates(db::Connection& conn, const std::string& library_root,
                                                    const Walk& walk, const DuplicateHooks& hooks = {});

// find_duplicates in its two halves. The first reads (and hashes, where the
// stored hash is missing or stale) the library's candidates and needs the
// catalogue; the second hashes the walked files in walk order and fills
// `scan` (sized for the walk), reporting to `front` after each file when
// given one. The second touches no catalogue, so it may run on another thread.
[[nodiscard]] Result<LibraryHashes> hash_library_candidates(db::Connection& conn, const std::string& library_root,
                                                            const Walk& walk, const DuplicateHooks& hooks = {});
void hash_walked_files(const std::string& library_root, const Walk& walk, const LibraryHashes& library,
                       DuplicateScan& scan, const DuplicateHooks& hooks = {}, HashFront* front = nullptr);

// Records the hashes of files just stored in the library (library-relative
// paths), in one short transaction.
[[nodiscard]] Result<void> remember_hashes(db::Connection& conn, const std::string& library_root,
                                           const std::vector<std::pair<std::string, Digest>>& stored);

// Records the hashes of files just stored inside the caller's transactions,
// so that they land with the rows of the files they describe, for files whose
// size and time the copy that stored them gave (paths that would leave the
// library are left out). Its statement is prepared once, for all the batches
// of an import; the table is made again if someone dropped it meanwhile.
class HashRecorder {
  public:
    explicit HashRecorder(db::Connection& conn) : conn_(conn) {}

    [[nodiscard]] Result<void> record(const std::vector<std::pair<commands::StoredFile, Digest>>& stored);

  private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    db::Connection& conn_;
    std::unique_ptr<sqlite3_stmt, Finalize> upsert_;
};

}  // namespace kvo::import
