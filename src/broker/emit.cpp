/*
 * Turns an event into script text for the shell page and runs it there on the main thread.
 */
#include "broker/emit.h"

#include <string>

#include "shell/app.h"

namespace qm::broker {

// Sorted keys make the same channel and arguments always produce the same script text.
std::string host_event_script(std::string_view channel, const json::Array& args) {
  json::Object detail;
  detail["args"] = args;
  detail["channel"] = json::String(channel);
  std::string script(kHostEventPrefix);
  json::write_to(script, json::Value(std::move(detail)), json::KeyOrder::Sorted);
  script += kHostEventSuffix;
  return script;
}

bool emit_shell(const std::shared_ptr<shell::Webview>& shell, std::string_view channel, json::Array args) {
  if (!shell) return false;
  // False when there is no shell page or the post is refused; the outcome of the evaluation itself
  // is ignored.
  return shell::App::post([shell, script = host_event_script(channel, args)] { (void)shell->evaluate(script); });
}

}  // namespace qm::broker
