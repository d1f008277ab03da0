// The bridge delivers page events; these tests have no page, so events are
// recorded for the tests to look at.
#include "page_events_stub.hpp"

namespace kvo::shell {

std::vector<RecordedEvent>& recorded_events() {
    static std::vector<RecordedEvent> events;
    return events;
}

void emit_page_event(HostContext&, std::string_view name, const Json& detail) {
    recorded_events().push_back({std::string(name), detail});
}

}  // namespace kvo::shell
