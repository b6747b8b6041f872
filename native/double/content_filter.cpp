// Compiled content rule lists backed by records.
#include "double/content_filter.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "double/double.h"
#include "qm/app.h"

// A folder lives as long as the list and every configuration made from it hold it.
struct qm::platform_double::ContentFilters::Folder {
  std::string name;
  std::uint64_t generation;
  // The name leaves the record only when this folder goes within the generation it was made in, so
  // a folder outliving a reset leaves the new record alone.
  ~Folder() {
    ContentFilters& d = ContentFilters::get();
    if (d.generation() == generation) d.folders.erase(name);
  }
};

struct qm_content_filter_s {
  std::shared_ptr<qm::platform_double::ContentFilters::Folder> folder;
  // The index of the compilation that produced this filter.
  std::size_t compile;
  // The generation it was made in; release counts it down only while that generation is current.
  std::uint64_t generation;
};

// A configuration shares the filter's folder, so the folder lasts while either is held.
struct qm_webview_configuration_s {
  std::shared_ptr<qm::platform_double::ContentFilters::Folder> folder;
  std::size_t compile;
  std::uint64_t generation;
};

namespace qm::platform_double {

ContentFilters& ContentFilters::get() {
  static ContentFilters* filters = [] {
    auto* f = new ContentFilters();
    Platform::get().also_reset([f] { f->reset(); });
    return f;
  }();
  return *filters;
}

void ContentFilters::reset() {
  // Compilations still running end with an error, so that their contexts are given back.
  std::vector<Compile> running;
  // Only unanswered compilations are kept; their callbacks run after the state is replaced, so a
  // callback that compiles again records into the fresh state.
  for (Compile& c : compiles) {
    if (!c.answered) running.push_back(c);
  }
  // The generation outlives the reassignment and moves on by one, so filters, configurations and
  // folders from before no longer touch the new counters or folders.
  const std::uint64_t next = generation_ + 1;
  *this = ContentFilters();
  generation_ = next;
  for (const Compile& c : running) c.compiled(c.context, nullptr);
}

std::shared_ptr<ContentFilters::Folder> ContentFilters::make_folder(std::string name) {
  folders.insert(name);
  // Made in place: a temporary copy going away would take the folder with it.
  return std::shared_ptr<Folder>(new Folder{std::move(name), generation_});
}

void ContentFilters::complete(std::size_t index, bool ok) {
  // at() throws std::out_of_range for an index that no compilation has.
  Compile& c = compiles.at(index);
  if (c.answered) return;
  c.answered = true;
  const auto folder = make_folder(c.folder);  // the folder itself was entered when it was created
  qm_content_filter filter = nullptr;
  if (ok) {
    // A filter exists only on success; a failure passes null and leaves live_filters unchanged.
    filter = new qm_content_filter_s{folder, index, generation_};
    ++live_filters;
  }
  c.compiled(c.context, filter);
}

std::optional<std::size_t> ContentFilters::compile_of(qm_webview_configuration configuration) const {
  // A null configuration, or one from an earlier generation, names no compilation.
  if (configuration == nullptr || configuration->generation != generation_) return std::nullopt;
  return configuration->compile;
}

}  // namespace qm::platform_double

extern "C" {

void qm_compile_content_filter(const char* folder_template, const char* identifier, const char* rules_json,
                               void* context, qm_content_filter_compiled compiled) {
  using qm::platform_double::ContentFilters;
  ContentFilters& d = ContentFilters::get();
  // The template must end in six X characters and hold no slash.
  const bool shaped = folder_template != nullptr && std::string_view(folder_template).ends_with("XXXXXX") &&
                      std::string_view(folder_template).find('/') == std::string_view::npos;
  // A refused request is counted and answered with null at once, and nothing is recorded.
  if (!qm_app_on_main_thread() || !shaped || identifier == nullptr || rules_json == nullptr || d.unwritable_folder) {
    ++d.refused;
    if (compiled) compiled(context, nullptr);
    return;
  }
  ContentFilters::Compile c;
  c.folder_template = folder_template;
  c.identifier = identifier;
  c.rules_json = rules_json;
  std::string suffix = std::to_string(d.compiles.size());
  // With 7 earlier compilations the suffix "7" is padded to "000007", so the template
  // "rulesXXXXXX" gives "rules000007"; a count of seven or more digits gets no padding.
  suffix.insert(0, 6 - std::min<std::size_t>(6, suffix.size()), '0');
  c.folder = c.folder_template.substr(0, c.folder_template.size() - 6) + suffix;
  c.on_main_thread = true;
  c.context = context;
  c.compiled = compiled;
  // The folder is recorded when compiling starts, before any answer.
  d.folders.insert(c.folder);
  d.compiles.push_back(std::move(c));
}

void qm_content_filter_release(qm_content_filter filter) {
  using qm::platform_double::ContentFilters;
  if (filter == nullptr) return;
  ContentFilters& d = ContentFilters::get();
  // Only a filter of the current generation counts down; an older one is just deleted.
  if (filter->generation == d.generation()) --d.live_filters;
  delete filter;
}

qm_webview_configuration qm_webview_configuration_new(qm_content_filter filter) {
  using qm::platform_double::ContentFilters;
  if (filter == nullptr || !qm_app_on_main_thread()) return nullptr;
  ContentFilters& d = ContentFilters::get();
  if (filter->generation == d.generation()) ++d.live_configurations;
  // The configuration keeps the filter's compilation and generation, so it still counts correctly
  // after the filter is released.
  return new qm_webview_configuration_s{filter->folder, filter->compile, filter->generation};
}

void qm_webview_configuration_release(qm_webview_configuration configuration) {
  using qm::platform_double::ContentFilters;
  if (configuration == nullptr) return;
  ContentFilters& d = ContentFilters::get();
  if (configuration->generation == d.generation()) --d.live_configurations;
  delete configuration;
}

}  // extern "C"
