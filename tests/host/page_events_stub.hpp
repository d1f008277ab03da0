/*
 * Declares the recorded page event and the shared list the stub emitter appends each event to.
 */
#pragma once
#include <string>
#include <vector>

#include "shell/host_services.hpp"

namespace kvo::shell {

struct RecordedEvent {
    std::string name;
    Json detail;
};
std::vector<RecordedEvent>& recorded_events();

}  // namespace kvo::shell
