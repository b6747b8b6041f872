#pragma once
// The one way native code raises an event in the shell page.
#include <memory>
#include <string_view>

#include "support/json.h"

namespace qm::shell {
class Webview;
}

namespace qm::broker {

inline constexpr std::string_view kHostEventPrefix = "window.dispatchEvent(new CustomEvent('quillmere:host-event',{detail:";
inline constexpr std::string_view kHostEventSuffix = "}))";

// The script that dispatches "quillmere:host-event" with {"args":..,"channel":..} in the page. The
// values reach the script only through the JSON writer, never as raw text.
std::string host_event_script(std::string_view channel, const json::Array& args);

// Posts the event's script to the shell webview; true when the event loop took it. Any thread;
// nothing waits for the script. Consults neither the subscriptions nor the manifest.
bool emit_shell(const std::shared_ptr<shell::Webview>& shell, std::string_view channel, json::Array args);

}  // namespace qm::broker
