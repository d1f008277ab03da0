/*
 * Keeps a per-job log of text lines under the library's kvo-db/jobs folder, so a later run can
 * tell which jobs stopped before they finished. Journal::create makes a new, uniquely named file
 * and holds an exclusive flock on it for the life of the job. append adds one line per call, and
 * finish deletes the file. InterruptedJournals::find collects files of one kind whose lock it can
 * take, meaning no running job holds them. It reads their lines and keeps those descriptors, and
 * so their locks, in locks_. escape_field and fields encode and split tab-separated lines whose
 * fields may hold tabs, newlines or backslashes.
 */
#include "kvo/jobs/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvo/base/uuid.hpp"

namespace kvo::jobs {

namespace {

constexpr std::string_view kSuffix = ".journal";

// Adds a slash only when `a` does not already end in one; an empty `a` gives "/b".
std::string join(const std::string& a, std::string_view b) {
    if (!a.empty() && a.back() == '/') return a + std::string(b);
    return a + "/" + std::string(b);
}

std::string jobs_dir(const std::string& root) { return join(join(root, "kvo-db"), "jobs"); }

Error journal_error(int err) {
    return Error{std::string("No pude escribir el diario del trabajo: ") + std::strerror(err), err};
}

}  // namespace

Result<Journal> Journal::create(const std::string& library_root, std::string_view kind) {
    const std::string dir = jobs_dir(library_root);
    if (int err = make_dirs(dir, 0777); err != 0) return std::unexpected(journal_error(err));
    const std::string path = join(dir, std::string(kind) + "-" + new_uuid_v4() + std::string(kSuffix));
    // O_EXCL makes the open fail rather than reuse an existing name; O_APPEND keeps every write at
    // the end.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(journal_error(errno));
    // The lock is what tells find that this job is alive; a new file that cannot be locked is
    // unlinked so it is never taken for an interrupted job.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because unlink may overwrite it.
        const int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(journal_error(err));
    }
    return Journal(std::move(fd), path);
}

// A newline inside `line` would read back as two lines, which is why fields go through
// escape_field.
Result<void> Journal::append(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (int err = write_all(fd_.get(), text.data(), text.size()); err != 0)
        return std::unexpected(journal_error(err));
    return {};
}

// Unlinking before closing means the file never exists unlocked, so find cannot pick up a journal
// that is merely finishing.
void Journal::finish() {
    ::unlink(path_.c_str());
    fd_.reset();
}

InterruptedJournals InterruptedJournals::find(const std::string& library_root, std::string_view kind) {
    InterruptedJournals out;
    const std::string dir = jobs_dir(library_root);
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return out;  // no job ever ran here
    std::vector<std::string> names;
    const std::string prefix = std::string(kind) + "-";
    // All names are gathered and the directory closed before any journal is opened.
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && name.ends_with(kSuffix)) names.emplace_back(name);
    }
    ::closedir(stream);
    for (const auto& name : names) {
        Interrupted journal{join(dir, name), {}};
        UniqueFd fd(::open(journal.path.c_str(), O_RDONLY | O_CLOEXEC));
        // Locked: its job is still running.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::string text;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Only newline-terminated lines are kept, so a trailing line cut off mid-write is dropped:
        // "a\tb\nc" yields just "a\tb".
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            journal.lines.push_back(text.substr(start, end - start));
        out.found_.push_back(std::move(journal));
        // Keeping the descriptor keeps the lock, so another finder skips this journal while the
        // caller handles it.
        out.locks_.push_back(std::move(fd));
    }
    return out;
}

void InterruptedJournals::remove(const Interrupted& journal) const { ::unlink(journal.path.c_str()); }

// A backslash, tab or newline becomes a backslash followed by a backslash, t or n, so the result
// holds no raw tab or newline and fields can undo it.
std::string escape_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::vector<std::string> fields(std::string_view line) {
    // Starts with one empty field, so an empty line gives one field and N unescaped tabs give N+1.
    // After a backslash, t and n are decoded and any other character is taken literally; a lone
    // backslash at the very end is kept.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            out.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace kvo::jobs
