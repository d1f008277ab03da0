// Content hashes of the library's files and of an import's, and the
// duplicates they reveal.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "kvo/base/files.hpp"
#include "kvo/import/duplicates.hpp"

namespace kvo::import {

namespace {

// 1 << 20 is 1,048,576 bytes, the size of each read() in both read_all and same_bytes. In
// read_all, a read that fills all of it is what sets off the sequential read-ahead advice.
constexpr std::size_t kChunk = 1 << 20;

// Puts exactly one slash between the parts if the directory already ends in one: "lib/" and "lib"
// joined with "a.png" both give "lib/a.png". An empty directory gives "/a.png".
std::string join(const std::string& a, std::string_view b) {
    if (!a.empty() && a.back() == '/') return a + std::string(b);
    return a + "/" + std::string(b);
}

// A catalogue path that stays inside the library: relative, no "..".
bool inside_library(std::string_view rel) {
    // Checks one component at a time, and only a component that is exactly ".." fails. So "a/../c"
    // and ".." are refused, while "a/..b", "a//b" and "a/" pass.
    if (rel.empty() || rel.front() == '/') return false;
    while (!rel.empty()) {
        const auto slash = rel.find('/');
        if (rel.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        rel.remove_prefix(slash + 1);
    }
    return true;
}

// Folds the modification time into one nanosecond count: 2 s and 5 ns give 2,000,000,005. This is
// the value compared with the stored mtime_ns column to tell whether a stored hash still matches
// the file.
std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Lets a Stmt finalize its statement however the scope is left, early error returns included.
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// On failure the error carries SQLite's message and extended code, and no statement is handed
// back.
Result<Stmt> prepare(db::Connection& conn, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (int rc = sqlite3_prepare_v2(conn.handle(), sql, -1, &raw, nullptr); rc != SQLITE_OK)
        return fail(sqlite3_errmsg(conn.handle()), sqlite3_extended_errcode(conn.handle()));
    return Stmt(raw);
}

// Runs SQL that returns no rows. The message SQLite allocates is copied into a std::string and
// freed before the failure is returned; a generic text is used when SQLite gives none.
Result<void> exec(db::Connection& conn, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(conn.handle(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "sqlite error";
        sqlite3_free(message);
        return fail(std::move(text), sqlite3_extended_errcode(conn.handle()));
    }
    return {};
}

// Ours, beside the catalogue's tables: made when first needed, and made again
// if someone dropped it.
Result<void> ensure_table(db::Connection& conn) {
    // IF NOT EXISTS makes the call cheap to repeat before any write. WITHOUT ROWID stores the rows
    // keyed by rel_path itself.
    return exec(conn,
                "CREATE TABLE IF NOT EXISTS kvo_file_hash (rel_path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
                "mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL) WITHOUT ROWID");
}

// A file's hash, together with the size and mtime the file had when it was hashed. A scan trusts
// the hash only while both still match the file on disk.
struct Known {
    std::string rel_path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    Digest digest{};
};

// Keyed on rel_path, so hashing a file again replaces its size, mtime and hash rather than failing
// on the primary key.
constexpr const char* kUpsert =
    "INSERT INTO kvo_file_hash (rel_path, size, mtime_ns, hash) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(rel_path) DO UPDATE SET size = ?2, mtime_ns = ?3, hash = ?4";

// Writes rows [begin, end) with `statement` (kUpsert) inside the caller's transaction.
Result<void> upsert_with(db::Connection& conn, sqlite3_stmt* statement, const std::vector<Known>& rows,
                         std::size_t begin, std::size_t end) {
    // One statement serves every row: bind, step, reset. SQLITE_TRANSIENT makes SQLite copy the
    // text and blob. The loop stops at the first failed row; rows of the range already stepped
    // stay in the caller's transaction for it to keep or roll back.
    for (std::size_t i = begin; i < end; ++i) {
        const auto& row = rows[i];
        sqlite3_bind_text(statement, 1, row.rel_path.data(), static_cast<int>(row.rel_path.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(row.size));
        sqlite3_bind_int64(statement, 3, row.mtime_ns);
        sqlite3_bind_blob(statement, 4, row.digest.data(), static_cast<int>(row.digest.size()),
                          SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        // Reset comes before the check so the statement can be stepped again even after a row
        // failed.
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(conn.handle()), sqlite3_extended_errcode(conn.handle()));
    }
    return {};
}

// Prepares a statement for this one range; it is finalized when the call returns, unlike the one
// HashRecorder keeps.
Result<void> upsert(db::Connection& conn, const std::vector<Known>& rows, std::size_t begin, std::size_t end) {
    auto statement = KVO_TRY(prepare(conn, kUpsert));
    return upsert_with(conn, statement.get(), rows, begin, end);
}

// Writes hashes in short transactions, so browsing is never held up for long.
Result<void> store(db::Connection& conn, const std::vector<Known>& rows) {
    // 600 rows go in three transactions of 256, 256 and 88. BEGIN IMMEDIATE takes the write lock
    // at the start. If a batch fails it is rolled back, and the batches committed before it stay.
    constexpr std::size_t kBatch = 256;
    for (std::size_t begin = 0; begin < rows.size(); begin += kBatch) {
        KVO_TRY_VOID(exec(conn, "BEGIN IMMEDIATE"));
        if (auto written = upsert(conn, rows, begin, std::min(rows.size(), begin + kBatch)); !written) {
            (void)exec(conn, "ROLLBACK");
            return written;
        }
        KVO_TRY_VOID(exec(conn, "COMMIT"));
    }
    return {};
}

// The rows of files just stored, as they are on disk now.
std::vector<Known> stored_rows(const std::string& library_root,
                               const std::vector<std::pair<std::string, Digest>>& stored) {
    // Paths that leave the library, and files that can no longer be stat'ed, are dropped without
    // an error. The size and mtime recorded are the ones on disk now, so the next scan finds these
    // hashes current.
    std::vector<Known> rows;
    for (const auto& [rel_path, digest] : stored) {
        struct stat st {};
        if (!inside_library(rel_path) || ::stat(join(library_root, rel_path).c_str(), &st) != 0) continue;
        rows.push_back({rel_path, static_cast<std::uint64_t>(st.st_size), mtime_ns(st), digest});
    }
    return rows;
}

// Reads a file to its end, calling `take` with each piece; the errno of a failure.
template <class Take>
int read_all(const std::string& path, Take&& take) {
    // O_NOFOLLOW makes the open fail when the last component is a symlink, so a link is never
    // followed. That failure comes back as its errno, like any other.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return errno;
    // One buffer per thread, left uninitialised: clearing a fresh 1 MiB for
    // each of 100,000 tiny files cost more than reading them.
    thread_local const std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kChunk);
    // Keeps posix_fadvise to at most one call per file.
    bool advised = false;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.get(), kChunk);
        // An interrupted read is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Zero bytes means end of file, which counts as success.
        if (n == 0) return 0;
        // A file that fills the buffer is read ahead harder; for the many
        // small files of a collection the advice would be a call for nothing.
        if (static_cast<std::size_t>(n) == kChunk && !advised) {
            advised = true;
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        // A false from `take` stops the reading early, and that still returns 0.
        if (!take(buf.get(), static_cast<std::size_t>(n))) return 0;
    }
}

// Whether two files hold the same bytes, read side by side.
bool same_bytes(const std::string& a, const std::string& b) {
    // If either file cannot be opened, the pair counts as different rather than as an error.
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa.valid() || !fb.valid()) return false;
    // For each chunk of `a`, `b` is read until it has given the same count; a short or failed read
    // of `b` means the files differ. If `a` gives 1,000 bytes, `b` may give them as 600 and then
    // 400.
    std::vector<char> x(kChunk), y(kChunk);
    for (;;) {
        const ssize_t n = ::read(fa.get(), x.data(), x.size());
        if (n < 0) return false;
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t m = ::read(fb.get(), y.data() + got, static_cast<std::size_t>(n) - got);
            if (m <= 0) return false;
            got += static_cast<std::size_t>(m);
        }
        if (std::memcmp(x.data(), y.data(), got) != 0) return false;
        // When `a` reaches its end, the files match only if `b` ends too, meaning one more
        // one-byte read from `b` returns 0.
        if (n == 0) {
            char extra;
            return ::read(fb.get(), &extra, 1) == 0;
        }
    }
}

// XXH128's canonical form is big-endian, so the stored bytes do not depend on the host's byte
// order.
Digest to_digest(const XXH128_hash_t& h) {
    Digest d{};
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, h);
    std::memcpy(d.data(), canonical.digest, d.size());
    return d;
}

}  // namespace

// Streams the file through one XXH3 128-bit state a chunk at a time, so memory stays at one buffer
// whatever the file's size. A failed open or read returns strerror's text with the errno as the
// code.
Result<Digest> hash_file(const std::string& path) {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return fail("hash: out of memory", ENOMEM);
    const int err = read_all(path, [&](const char* data, std::size_t size) {
        XXH3_128bits_update(state.get(), data, size);
        return true;
    });
    if (err != 0) return fail(std::strerror(err), err);
    return to_digest(XXH3_128bits_digest(state.get()));
}

// Sets totals, not increments: `count` is how many walked files are done so far. Waiters on both
// sides are woken, the importer in wait_hashed and the hasher in wait_for_room.
void HashFront::hashed(std::size_t count, std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        count_ = count;
        hashed_bytes_ = bytes;
    }
    changed_.notify_all();
}

// Lets wait_hashed return even though the count it waits for will never be reached.
void HashFront::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

// Holds the hashing thread while its lead in bytes over the importer is at least max_lead_. It
// also goes on whenever the importer is waiting for a hash, so neither thread waits on the other
// forever. The min keeps the lead at 0 rather than wrapping when consumed bytes exceed hashed
// bytes. Returns false only once abandon() was called.
bool HashFront::wait_for_room() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return abandoned_ || importer_waiting_ || hashed_bytes_ - std::min(hashed_bytes_, consumed_bytes_) < max_lead_;
    });
    return !abandoned_;
}

// Raising importer_waiting_ and notifying frees a hasher held in wait_for_room, since this thread
// now needs it. A false return means finish() came before `count` was reached.
bool HashFront::wait_hashed(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (count_ >= count) return true;
    importer_waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return count_ >= count || finished_; });
    importer_waiting_ = false;
    return count_ >= count;
}

// Adds to a running total, unlike hashed(), which sets the total.
void HashFront::consumed(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        consumed_bytes_ += bytes;
    }
    changed_.notify_all();
}

// Frees a hasher held in wait_for_room; that call returns false, and hash_walked_files then marks
// its scan cancelled.
void HashFront::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

// Only a library file whose current size equals some walked file's size can duplicate one. If the
// walk has sizes {10, 20}, a 15-byte library file is neither hashed nor indexed.
Result<LibraryHashes> hash_library_candidates(db::Connection& conn, const std::string& library_root,
                                              const Walk& walk, const DuplicateHooks& hooks) {
    KVO_TRY_VOID(ensure_table(conn));
    LibraryHashes library;
    const auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed); };
    std::set<std::uint64_t> sizes;
    for (const auto& f : walk.files) sizes.insert(f.size);

    // The library's files of a size some walked file has: their stored hash
    // while the file is as it was when hashed, else a new one.
    std::vector<Known> fresh;
    // The LEFT JOIN yields every catalogued file. A file with no stored hash gets NULL hash
    // columns, fails the `stored` test below and is hashed again.
    auto rows = KVO_TRY(prepare(conn,
                                "SELECT f.rel_path, h.size, h.mtime_ns, h.hash FROM asset_files f "
                                "LEFT JOIN kvo_file_hash h ON h.rel_path = f.rel_path"));
    std::vector<Known> to_hash;
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
        if (!text) continue;
        Known known{text, 0, 0, {}};
        struct stat st {};
        // Paths that leave the library, files that are gone, and anything that is not a regular
        // file are passed over.
        if (!inside_library(known.rel_path) || ::stat(join(library_root, known.rel_path).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        known.size = static_cast<std::uint64_t>(st.st_size);
        known.mtime_ns = mtime_ns(st);
        if (!sizes.contains(known.size)) continue;
        // A stored hash is used only if it is a blob of digest length and both the size and the
        // mtime match the file now. Touching a file therefore forces it to be hashed again.
        const bool stored = sqlite3_column_type(rows.get(), 3) == SQLITE_BLOB &&
                            sqlite3_column_bytes(rows.get(), 3) == static_cast<int>(Digest{}.size()) &&
                            static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 1)) == known.size &&
                            sqlite3_column_int64(rows.get(), 2) == known.mtime_ns;
        if (stored) {
            std::memcpy(known.digest.data(), sqlite3_column_blob(rows.get(), 3), known.digest.size());
            library.by_digest.emplace(known.digest, known.rel_path);
        } else {
            to_hash.push_back(std::move(known));
        }
    }
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(conn.handle()), sqlite3_extended_errcode(conn.handle()));
    // The SELECT is finalized before the hashing and the writes that follow.
    rows.reset();
    // If cancelled here, the hashes made so far are returned without being stored.
    for (auto& known : to_hash) {
        if (cancelled()) {
            library.cancelled = true;
            return library;
        }
        auto digest = hash_file(join(library_root, known.rel_path));
        // An unreadable library file is left out rather than failing the scan.
        if (!digest) continue;
        known.digest = *digest;
        library.by_digest.emplace(known.digest, known.rel_path);
        fresh.push_back(std::move(known));
    }
    // Only the hashes made here are written; hashes read from the table are already there.
    KVO_TRY_VOID(store(conn, fresh));
    return library;
}

void hash_walked_files(const std::string& library_root, const Walk& walk, const LibraryHashes& library,
                       DuplicateScan& scan, const DuplicateHooks& hooks, HashFront* front) {
    const auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed); };
    HashProgress progress;
    for (const auto& f : walk.files) progress.bytes_total += f.size;

    // The walked files, in order: the first copy of some bytes in the import
    // is the one kept.
    std::unordered_multimap<Digest, std::size_t, DigestHash> seen;
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
        // Cancellation is checked before each file. A false from wait_for_room, meaning the
        // importer abandoned the scan, also ends the scan as cancelled.
        if (cancelled() || (front && !front->wait_for_room())) {
            scan.cancelled = true;
            return;
        }
        const std::string path = join(walk.folder, walk.files[i].rel);
        auto digest = hash_file(path);
        // Counted even when hashing fails, so bytes_done still ends at bytes_total.
        progress.bytes_done += walk.files[i].size;
        if (digest) {
            scan.digests[i] = *digest;
            // A matching digest is only a candidate, which same_bytes confirms byte for byte. The
            // library is searched before earlier walked files, so a file found in both records the
            // library copy.
            auto [lb, le] = library.by_digest.equal_range(*digest);
            for (auto it = lb; it != le && !scan.duplicates[i]; ++it)
                if (same_bytes(path, join(library_root, it->second)))
                    scan.duplicates[i] = Duplicate{Duplicate::Of::library, it->second};
            auto [wb, we] = seen.equal_range(*digest);
            for (auto it = wb; it != we && !scan.duplicates[i]; ++it)
                if (same_bytes(path, join(walk.folder, walk.files[it->second].rel)))
                    scan.duplicates[i] = Duplicate{Duplicate::Of::import, walk.files[it->second].rel};
            // Only files that are not duplicates join `seen`. With files 0, 1 and 2 all equal,
            // both 1 and 2 record file 0.
            if (!scan.duplicates[i]) seen.emplace(*digest, i);
        }
        // Reported even for a file that could not be hashed, so an importer waiting on this count
        // is not held up by an unreadable file.
        if (front) front->hashed(i + 1, progress.bytes_done);
        if (hooks.progress) hooks.progress(progress);
    }
}

// Both vectors are sized to walk.files, so index i always refers to walked file i. The library
// pass runs before the walk pass, on this thread and without a HashFront.
Result<DuplicateScan> find_duplicates(db::Connection& conn, const std::string& library_root, const Walk& walk,
                                      const DuplicateHooks& hooks) {
    DuplicateScan scan;
    scan.digests.resize(walk.files.size());
    scan.duplicates.resize(walk.files.size());
    const LibraryHashes library = KVO_TRY(hash_library_candidates(conn, library_root, walk, hooks));
    if (library.cancelled) {
        scan.cancelled = true;
        return scan;
    }
    hash_walked_files(library_root, walk, library, scan, hooks);
    return scan;
}

Result<void> remember_hashes(db::Connection& conn, const std::string& library_root,
                             const std::vector<std::pair<std::string, Digest>>& stored) {
    // The table is ensured and written only when at least one stored file is still on disk inside
    // the library.
    const std::vector<Known> rows = stored_rows(library_root, stored);
    if (rows.empty()) return {};
    KVO_TRY_VOID(ensure_table(conn));
    return store(conn, rows);
}

void HashRecorder::Finalize::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

// Takes size and mtime from the StoredFile instead of stat'ing the file again. Rows are written
// inside whatever transaction the caller has open, with no BEGIN of its own.
Result<void> HashRecorder::record(const std::vector<std::pair<commands::StoredFile, Digest>>& stored) {
    std::vector<Known> rows;
    rows.reserve(stored.size());
    for (const auto& [file, digest] : stored)
        if (inside_library(file.rel_path)) rows.push_back({file.rel_path, file.size, file.mtime_ns, digest});
    if (rows.empty()) return {};
    if (upsert_) {
        auto written = upsert_with(conn_, upsert_.get(), rows, 0, rows.size());
        // The table went away (the statement no longer compiles): made again
        // below, inside the same transaction. Anything else is the caller's.
        if (written || (written.error().code & 0xff) != SQLITE_ERROR ||
            sqlite3_get_autocommit(conn_.handle()) != 0)
            return written;
        upsert_.reset();
    }
    KVO_TRY_VOID(ensure_table(conn_));
    // The statement is kept for later calls, so each record() skips preparing it again.
    upsert_.reset(KVO_TRY(prepare(conn_, kUpsert)).release());
    return upsert_with(conn_, upsert_.get(), rows, 0, rows.size());
}

}  // namespace kvo::import
