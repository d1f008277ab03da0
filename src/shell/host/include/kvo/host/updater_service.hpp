#pragma once
// The updater service: checks the configured HTTPS endpoint for a newer
// version, downloads the archive to a private unnamed file, verifies its
// minisign signature, and installs it beside the running version.
//
//   check                         → null, or the offer
//                                   {version, currentVersion, notes, pubDate}
//   downloadAndInstall {version}  → {version}; the version must be the one
//                                   the last check offered. Sends the page
//                                   "kvo:update-progress" events, in order:
//                                   {event: "Started", data: {contentLength?}}
//                                   {event: "Progress", data: {chunkLength}} …
//                                   {event: "Finished"}
//
// Network, verification and unpacking run on a worker thread of their own;
// answers and events are delivered on the GTK main thread. One operation at
// a time.

#include <filesystem>
#include <functional>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::shell {

using UpdaterAnswer = std::function<void(Result<Json>)>;
using UpdaterEvents = std::function<void(const Json& event)>;

void updater_check(UpdaterAnswer answer);
void updater_download_and_install(const Json& args, UpdaterEvents events, UpdaterAnswer answer);

// The program a restart starts: the installation's launcher when this copy
// was installed by the install command (so a new version that fails is
// caught), else `running`.
std::filesystem::path updater_restart_program(const std::filesystem::path& running);

// Called when the window's first frame has been shown. An installed copy
// confirms its version config::updater_confirm_seconds() later, if it is
// still running then: the launcher stops watching it and the version it
// replaced is removed. Only the first call counts.
void updater_first_frame_shown();

}  // namespace kvo::shell
