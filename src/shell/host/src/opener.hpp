#pragma once
// The opener: hand an allowed URL to the system's default handler, and
// reveal a file in the system's file manager.
#include "kvo/host/host_context.hpp"

namespace kvo::shell {

// Opens `url` with the default handler. Checks the allow list again (the
// caller may not have), and passes the URL as one argument, never a command.
void open_url(const std::string& url, HostAnswer answer);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1),
// or, when none answers, opens the folder that holds it. The path is only
// ever turned into a file:// URI, so a name like "-x" is just a name.
void reveal_item_in_dir(const std::string& path, HostAnswer answer);

}  // namespace kvo::shell
