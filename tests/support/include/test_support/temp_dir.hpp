#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kvo::test {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes (folders a test left without write or search
// permission are opened up first).
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "kvo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace kvo::test
