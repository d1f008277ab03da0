#pragma once
// The per-user installation that an update replaces.
//
// Layout (made by the install command, scripts/install.sh):
//   <root>/kvo-install          marker: this folder is an installation
//   <root>/versions/<version>/  one complete install tree per version
//   <root>/current   -> versions/<version>     the version that starts
//   <root>/previous  -> versions/<version>     kept until the new one confirmed itself
//   <root>/launch               the launcher: every start of the installation goes through it
//   <root>/confirmed            the last version that confirmed itself
//   <root>/failed-versions      versions that failed before confirming, one a line
// with <root> = $XDG_DATA_HOME/com.brackwell.kvo/install, and ~/.local/bin/kvo-lumbrel
// that starts <root>/launch.
//
// A version confirms itself once its window has been shown for a while.
// Until then the launcher watches it: when it exits with an error or dies by
// a signal, the launcher points `current` back at `previous` (one rename),
// adds the version to failed-versions and starts `previous`. A failed
// version is never offered again.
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

// <root>/current/bin/kvo-lumbrel.
[[nodiscard]] std::filesystem::path current_program(const Installation& inst);

// The program a restart must start: the installation's launcher, or
// current_program() when the installation has none.
[[nodiscard]] std::filesystem::path restart_program(const Installation& inst);

// Refuses a program that needs libraries the system lacks (ldd's "not
// found"), naming them; the install command makes the same check.
[[nodiscard]] Result<void> check_libraries(const std::filesystem::path& program);

// Called once the running version has shown its window for a while. When it
// is the installation's current version, records it as confirmed (the
// launcher stops watching it), then removes every other version tree and
// the leftovers of interrupted installs. Does nothing otherwise.
void confirm_version(const Installation& inst);

// Whether the launcher recorded `version` as one that failed to start.
[[nodiscard]] bool failed_version(const Installation& inst, std::string_view version);

// Removes the version tree that `link_text` (the text of `current` or
// `previous`) names, but only when it is exactly versions/<a valid version>
// inside the installation and a folder, not a link; anything else is left
// alone and logged. Returns whether it removed a tree.
bool remove_version_tree(const std::filesystem::path& root, std::string_view link_text);

}  // namespace kvo::updater
