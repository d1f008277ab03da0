/*
 * Holds the page-event callback and the settings store, and wires the store so every change it
 * reports reaches the page as a "kvo:store-changed" event with path, key and value.
 */
#include "kvo/host/host_context.hpp"

#include <utility>

namespace kvo::shell {

HostContext::HostContext(std::string data_dir, PageEvents page_events)
    : page_events_(std::move(page_events)),
      settings_(std::move(data_dir),
                [this](const std::string& path, const std::string& key, const Json& value) {
                    emit_page_event("kvo:store-changed",
                                    Json{{"path", path}, {"key", key}, {"value", value}});
                }) {}

void HostContext::emit_page_event(std::string_view name, const Json& detail) const {
    // With no callback set, events are dropped quietly.
    if (page_events_) page_events_(name, detail);
}

}  // namespace kvo::shell
