#pragma once
// The ext4 immutable flag: the one way to make a file or folder unchangeable
// for a root process (the tests run as root, where permission bits bind
// nothing). Nothing can write, remove, rename or create entries in it.

#include <filesystem>
#include <string>

namespace kvo::test {

// Sets or clears the flag on `path`; false (with the reason in `why_not` when
// given) when the file system or the process's capabilities do not allow it.
bool set_immutable(const std::filesystem::path& path, bool on, std::string* why_not = nullptr);

// Sets the flag for the lifetime of the object; ok() says whether it took.
class ImmutableFlag {
  public:
    explicit ImmutableFlag(std::filesystem::path path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }

  private:
    std::filesystem::path path_;
    bool ok_ = false;
    std::string why_not_;
};

}  // namespace kvo::test
