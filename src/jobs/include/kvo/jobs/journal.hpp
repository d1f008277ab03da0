#pragma once
// The journal of a long job: lines written in order to
// kvo-db/jobs/<kind>-<uuid>.journal, naming what the job is about to do
// before it does it, so that whatever a killed job left half done can be
// finished or undone at the next start. Lines are written without waiting
// for the disk: the journal is there to survive the process being killed,
// which keeps what it wrote. A running job holds a lock on its journal, so
// a recovery started meanwhile (another window, kvo-call) leaves it alone.

#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/files.hpp"
#include "kvo/base/result.hpp"

namespace kvo::jobs {

class Journal {
  public:
    // A new journal for a job of `kind` ("import", "delete") in the library.
    [[nodiscard]] static Result<Journal> create(const std::string& library_root, std::string_view kind);

    // Appends one line (the "\n" is added).
    [[nodiscard]] Result<void> append(std::string_view line);

    // The job ended: nothing of it is left to finish or undo.
    void finish();

  private:
    Journal(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// The journal of a job that did not finish (none is running on it).
struct Interrupted {
    std::string path;
    std::vector<std::string> lines;  // a line cut short by the kill is dropped
};

// Every interrupted journal of `kind` in the library, each locked while the
// object lives; remove() deletes it once its job has been dealt with.
class InterruptedJournals {
  public:
    [[nodiscard]] static InterruptedJournals find(const std::string& library_root, std::string_view kind);
    [[nodiscard]] const std::vector<Interrupted>& all() const { return found_; }
    void remove(const Interrupted& journal) const;

  private:
    std::vector<Interrupted> found_;
    std::vector<UniqueFd> locks_;
};

// One field of a journal line: a tab, a line break or a backslash in it
// (file names may hold any of them) is written as \t, \n or \\.
[[nodiscard]] std::string escape_field(std::string_view text);

// Splits a journal line at tabs, each field read back as escape_field wrote it.
[[nodiscard]] std::vector<std::string> fields(std::string_view line);

}  // namespace kvo::jobs
