#pragma once
// Process control: exit and restart the application.
#include "kvo/host/host_context.hpp"

namespace kvo::shell {

// Answers, then ends the process with `code` once the main loop is idle.
void exit_app(int code, HostAnswer answer);

// Replaces the process with a fresh start of the program file with the same
// arguments and environment. Only answers when that fails.
void restart_app(HostAnswer answer);

// The program file to start again: the target of /proc/self/exe. After an
// update has replaced the file, the link names the old, deleted copy
// ("… (deleted)"); the new file at the same place is the one to start.
std::string restart_program_path();

}  // namespace kvo::shell
