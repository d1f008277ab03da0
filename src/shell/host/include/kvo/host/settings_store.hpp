#pragma once
// The settings store: small JSON key–value files in the per-user data
// folder, opened by name on first use and kept in memory until saved.
//
// A store file is a JSON object. A file that is missing, unparsable, nested
// deeper than a bridge request may be, or not an object opens as an empty
// store (the app must start normally with a damaged settings file); the next
// save replaces it. Saving replaces the file atomically. Store names are
// plain file names inside the folder.
//
// Not thread-safe: the shell uses it from the main thread only. No display.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::shell {

class SettingsStores {
  public:
    // Called after every change of a key: the store name, the key, and the
    // new value (null when the key was removed).
    using ChangeFn =
        std::function<void(const std::string& path, const std::string& key, const Json& value)>;

    SettingsStores(std::string data_dir, ChangeFn on_change);

    // Runs one store operation ("load", "get", "set", "has", "delete",
    // "clear", "reset", "keys", "values", "entries", "length", "reload",
    // "save") with its arguments {path, key?, value?}. "save" writes here and
    // now; the shell uses snapshot() to write off the main thread instead.
    [[nodiscard]] Result<Json> run(std::string_view op, const Json& args);

    // The file text of the store named by args.path, as "save" would write it.
    [[nodiscard]] Result<std::string> snapshot(const Json& args);

    const std::string& folder() const { return dir_; }

  private:
    struct Store {
        Json data = Json::object();
    };

    Result<Store*> open(const std::string& name);
    Result<Json> read_file(const std::string& name) const;
    void clear(const std::string& name, Store& store);

    std::string dir_;
    ChangeFn on_change_;
    std::map<std::string, Store, std::less<>> stores_;
};

}  // namespace kvo::shell
