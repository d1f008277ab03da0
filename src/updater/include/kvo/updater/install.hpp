#pragma once
// The per-user installation that an update replaces.
//
// Layout (made by the install command, scripts/install.sh):
//   <root>/kvo-install          marker: this folder is an installation
//   <root>/versions/<version>/  one complete install tree per version
//   <root>/current   -> versions/<version>     the version that starts
//   <root>/previous  -> versions/<version>     kept until the new one started once
// with <root> = $XDG_DATA_HOME/com.brackwell.kvo/install, and a launcher in
// ~/.local/bin that starts <root>/current/bin/kvo-lumbrel.
//
// Switching is one rename of a new `current` link over the old one, made
// only after the new tree is complete and synced: a crash at any instant
// leaves `current` naming the old tree or the new one, both whole.

#include <filesystem>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"
#include "kvo/updater/unpack.hpp"

namespace kvo::updater {

inline constexpr std::string_view kProgramInTree = "bin/kvo-lumbrel";

struct Installation {
    std::filesystem::path root;
    std::filesystem::path running_tree;  // the versions/<…> folder of the running program
};

// The installation that `program` (the running program's resolved path)
// belongs to. A program elsewhere (a build tree, a system package) is
// refused with a message that names the reason.
[[nodiscard]] Result<Installation> find_installation(const std::filesystem::path& program);

// Unpacks the verified archive open on `archive_fd` beside the installed
// versions as versions/<version>, and switches `current` to it; the
// version that was current becomes `previous`. Returns the new tree.
// Refused: a `version` that is already current (nothing would change), and
// an archive whose own kvo-version file does not name `version`.
// One install at a time per installation (a lock file). On failure nothing
// is switched and the partial tree is removed.
[[nodiscard]] Result<std::filesystem::path> install_archive(const Installation& inst,
                                                           int archive_fd,
                                                           std::string_view version,
                                                           const UnpackLimits& limits = {});

// The version `current` names (its folder under versions/), or "" when none.
[[nodiscard]] std::string current_version(const Installation& inst);

// The program a restart must start: <root>/current/bin/kvo-lumbrel.
[[nodiscard]] std::filesystem::path current_program(const Installation& inst);

// Called once the program has started from the current version: removes
// the previous version, and unpacking leftovers of interrupted installs.
// Does nothing when the running version is not the current one.
void finish_start(const Installation& inst);

}  // namespace kvo::updater
