#include "frame/annotation_policy.h"

#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "contract/validation.h"
#include "qm/app.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::frame::annotation_policy {
namespace {

// The names the toolbar's entry module is served under, as regular-expression text, in the order
// the rules list them: as a file path of the package's public name, under the name the development
// server gives it when it optimizes dependencies, and as the path of the published package's own
// file, which is how the development server serves it from the file system
// ("/@fs/.../astro/dist/runtime/client/dev-toolbar/entrypoint.js"); the first never matches that.
constexpr std::array<std::string_view, 3> kBlockedScripts = {
    R"(astro/runtime/client/dev-toolbar/entrypoint\.js)",
    "astro_runtime_client_dev-toolbar_entrypoint",
    R"(astro/dist/runtime/client/dev-toolbar/entrypoint\.js)",
};

// The only origins a preview shows: the loopback development server on an explicit port.
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

// One running compilation and the requests waiting for it, in arrival order. Each waiter is a boxed
// continuation, the context `prepared` takes.
struct Compilation {
  std::string origin;
  std::vector<void*> waiters;
  bool finished = false;  // the first finish (list, error or time limit) wins
};

using Shared = std::shared_ptr<Compilation>;

// Origin -> its running compilation. An origin has an entry exactly while its compilation runs.
// Main thread only.
std::map<std::string, Shared, std::less<>>& pending() {
  static auto* table = new std::map<std::string, Shared, std::less<>>();
  return *table;
}

// Answers every waiter of the compilation, the first time only: each gets a configuration of its
// own holding the compiled list, or none. A list that arrives after the first finish is given back
// at once, and its folder goes with it.
void finish(const Shared& compilation, qm_content_filter filter) {
  if (compilation->finished) {
    if (filter != nullptr) qm_content_filter_release(filter);
    return;
  }
  compilation->finished = true;
  auto& table = pending();
  if (const auto it = table.find(compilation->origin); it != table.end() && it->second == compilation) table.erase(it);
  // Requests that a continuation makes from here on start a compilation of their own.
  const std::vector<void*> waiters = std::exchange(compilation->waiters, {});
  for (void* waiter : waiters) prepared(waiter, filter != nullptr ? qm_webview_configuration_new(filter) : nullptr);
  if (filter != nullptr) qm_content_filter_release(filter);
}

void on_compiled(void* context, qm_content_filter filter) {
  const std::unique_ptr<Shared> compilation(static_cast<Shared*>(context));
  finish(*compilation, filter);
}

void on_deadline(void* context) {
  const std::unique_ptr<Shared> compilation(static_cast<Shared*>(context));
  finish(*compilation, nullptr);
}

bool is_metacharacter(char c) { return std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos; }

}  // namespace

std::string origin_pattern(std::string_view origin) {
  std::string out = "^";
  for (const char c : origin) {
    if (is_metacharacter(c)) out += '\\';
    out += c;
  }
  out += '/';
  return out;
}

std::string rule_list(std::string_view origin) {
  const std::string pattern = origin_pattern(origin);
  json::Array rules;
  for (const std::string_view script : kBlockedScripts) {
    json::Object trigger;
    trigger["url-filter"] = json::String(pattern + ".*" + std::string(script));
    trigger["if-top-url"] = json::Array{json::String(pattern)};
    trigger["resource-type"] = json::Array{json::String("script")};
    json::Object action;
    action["type"] = "block";
    json::Object rule;
    rule["trigger"] = std::move(trigger);
    rule["action"] = std::move(action);
    rules.emplace_back(std::move(rule));
  }
  return json::write(json::Value(std::move(rules)));
}

std::optional<std::string> preview_origin(std::string_view page_url) {
  const auto parsed = contract::validation::parse_url(page_url);
  if (!parsed) return std::nullopt;
  std::string origin = url::origin(*parsed);
  if (!origin.starts_with(kLoopbackPrefix)) return std::nullopt;
  const std::string_view port = std::string_view(origin).substr(kLoopbackPrefix.size());
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc{} || end != port.data() + port.size() || port.starts_with('0') || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return origin;
}

void prepared(void* context, qm_webview_configuration configuration) {
  const std::unique_ptr<Continuation> continuation(static_cast<Continuation*>(context));
  std::optional<Configuration> answer;
  if (configuration != nullptr) answer.emplace(configuration);
  if (*continuation) (*continuation)(std::move(answer));
}

void prepare(std::string_view page_url, Continuation continuation) {
  if (!qm_app_on_main_thread()) {
    if (continuation) continuation(std::nullopt);
    return;
  }
  const auto origin = preview_origin(page_url);
  if (!origin) {
    if (continuation) continuation(std::nullopt);
    return;
  }
  void* waiter = new Continuation(std::move(continuation));
  auto& table = pending();
  if (const auto it = table.find(*origin); it != table.end()) {
    it->second->waiters.push_back(waiter);
    return;
  }
  auto compilation = std::make_shared<Compilation>();
  compilation->origin = *origin;
  compilation->waiters.push_back(waiter);
  table.emplace(*origin, compilation);
  const std::string rules = rule_list(*origin);
  qm_compile_content_filter(kFolderTemplate, kRuleListIdentifier, rules.c_str(), new Shared(compilation), on_compiled);
  // A compilation that failed at once is over already and needs no time limit.
  if (compilation->finished) return;
  // A time limit the loop will never run finishes the compilation then, so every waiter still hears.
  qm_app_post_after(static_cast<std::uint32_t>(kCompileLimit.count()), on_deadline, on_deadline, new Shared(compilation));
}

std::size_t compiling() { return pending().size(); }

}  // namespace qm::frame::annotation_policy
