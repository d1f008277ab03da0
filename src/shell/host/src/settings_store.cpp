/*
 * Keeps named JSON settings stores in memory, each read from a file in the data folder the first
 * time an operation names it, and runs the page's store operations against that in-memory copy.
 * run() takes the store name from the "path" argument, opens or reuses the store, then performs
 * the operation. "set", "delete", "clear" and "reset" report each changed key through the change
 * callback, and nothing reaches disk until "save" writes the whole object through an atomic write.
 * A non-regular, oversized, too deeply nested or unparsable file loads as an empty object rather
 * than failing.
 */
#include "kvo/host/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_file.hpp"
#include "kvo/dispatch/json_depth.hpp"
#include "url_policy.hpp"

namespace kvo::shell {
namespace {

// Far above any settings file; a bigger file is not ours to load into memory.
constexpr off_t kMaxStoreBytes = 16 << 20;

// Returns a pointer into `args`, valid only while `args` lives. It is null for a non-object or a
// missing key, so callers can tell an absent value from a JSON null.
const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

Result<std::string> string_arg(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    if (!v || !v->is_string())
        return fail("settings store: `" + std::string(key) + "` must be a string");
    return v->get<std::string>();
}

// Two-space indentation with a trailing newline. Invalid UTF-8 in strings is replaced instead of
// making dump throw.
std::string file_text(const Json& data) {
    return data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

SettingsStores::SettingsStores(std::string data_dir, ChangeFn on_change)
    : dir_(std::move(data_dir)), on_change_(std::move(on_change)) {}

Result<Json> SettingsStores::read_file(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A store that was never saved has no file yet, and it starts as an empty object.
        if (errno == ENOENT) return Json::object();
        return fail("settings store: cannot read " + path + ": " + std::strerror(errno));
    }
    std::string bytes;
    struct stat st {};
    int err = 0;
    // A failed fstat only records errno, so the descriptor is still closed below before the
    // failure is returned.
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxStoreBytes) {
        ::close(fd);
        return Json::object();  // not a settings file: start empty
    } else {
        char buf[8192];
        // Reads until end of file (n == 0). EINTR retries, and any other error records errno and
        // stops.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (err != 0) return fail("settings store: cannot read " + path + ": " + std::strerror(err));

    // A file nested deeper than any request may be would overflow the stack
    // while it is parsed, copied or printed: it is damaged like any other.
    if (!dispatch::json_nesting_within(bytes, dispatch::kMaxRequestDepth)) return Json::object();
    // With exceptions off, bad text yields a discarded value instead of throwing. A top level that
    // is not an object, such as an array, counts as damaged too.
    Json data = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded() || !data.is_object()) return Json::object();
    return data;
}

Result<SettingsStores::Store*> SettingsStores::open(const std::string& name) {
    if (!is_plain_store_name(name)) return fail("settings store: not a plain file name: " + name);
    // An open store is reused, so unsaved changes survive between calls and only the first access
    // reads the file.
    if (auto it = stores_.find(name); it != stores_.end()) return &it->second;
    // On a read error the name is not entered into the map, so the next call tries the file again.
    Json data = KVO_TRY(read_file(name));
    Store& store = stores_[name];
    store.data = std::move(data);
    return &store;
}

void SettingsStores::clear(const std::string& name, Store& store) {
    // The old contents are moved out first, so the store is already empty when each callback runs.
    // Every removed key is reported with a null value.
    Json old = std::move(store.data);
    store.data = Json::object();
    for (auto& [key, value] : old.items())
        if (on_change_) on_change_(name, key, Json());
}

Result<Json> SettingsStores::run(std::string_view op, const Json& args) {
    const std::string name = KVO_TRY(string_arg(args, "path"));
    Store* store = KVO_TRY(open(name));
    Json& data = store->data;

    // "load" needs nothing beyond the open above, which read the file on first use.
    if (op == "load") return Json();
    if (op == "get" || op == "has" || op == "delete" || op == "set") {
        const std::string key = KVO_TRY(string_arg(args, "key"));
        auto it = data.find(key);
        // A missing key reads as null, the same as a key set to null; "has" tells them apart.
        if (op == "get") return it == data.end() ? Json() : *it;
        if (op == "has") return it != data.end();
        if (op == "delete") {
            if (it == data.end()) return false;
            data.erase(it);
            if (on_change_) on_change_(name, key, Json());
            return true;
        }
        const Json* value = member(args, "value");
        if (!value) return fail("settings store: `value` is missing");
        // Overwrites any existing key. A null value stays a key, so "has" then answers true.
        data[key] = *value;
        if (on_change_) on_change_(name, key, *value);
        return Json();
    }
    if (op == "clear" || op == "reset") {
        // No store is given defaults, so a reset empties it like a clear.
        clear(name, *store);
        return Json();
    }
    if (op == "keys" || op == "values" || op == "entries") {
        Json out = Json::array();
        for (auto& [key, value] : data.items()) {
            if (op == "keys")
                out.push_back(key);
            else if (op == "values")
                out.push_back(value);
            else
                out.push_back(Json::array({key, value}));
        }
        return out;
    }
    // Counts top-level keys only.
    if (op == "length") return data.size();
    if (op == "reload") {
        // Replaces the in-memory data with the file's contents, dropping unsaved changes without
        // any callback. On a read error the current data stay as they are.
        data = KVO_TRY(read_file(name));
        return Json();
    }
    if (op == "save") {
        KVO_TRY_VOID(write_file_atomically(dir_, name, file_text(data)));
        return Json();
    }
    return fail("settings store: unknown operation " + std::string(op));
}

// Gives the text "save" would write, taken from the in-memory data, so unsaved changes are
// included.
Result<std::string> SettingsStores::snapshot(const Json& args) {
    const std::string name = KVO_TRY(string_arg(args, "path"));
    Store* store = KVO_TRY(open(name));
    return file_text(store->data);
}

}  // namespace kvo::shell
