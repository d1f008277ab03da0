#pragma once
// Writes the settings store's files off the main thread, so that a slow disk
// (fsync can take long) never freezes the window.
//
// One writer thread takes the files in the order they were handed over, so a
// later save of the same file always lands last. `done` runs on the main
// loop (the GLib default main context) with the outcome.
#include <functional>
#include <string>

#include "kvo/base/result.hpp"

namespace kvo::shell {

void write_in_background(std::string dir, std::string name, std::string bytes,
                         std::function<void(Result<void>)> done);

}  // namespace kvo::shell
