#pragma once
// The double of the page-script runners (qm/stage_frame.h, qm/selection.h) and of the stage
// navigation fence. Runs are records that a test ends as the platform would (a value, undefined, a
// value JSON cannot write, a failure); the answering rule, the single answer and the time limits
// (on the double's clock) are the real ones. A test drives a fenced webview's navigations and
// reads whether its context was resumed or released. Forgets everything with Platform::reset.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/page_call.h"
#include "qm/stage_frame.h"

namespace qm::platform_double {

struct PageRun {
  qm_webview webview = 0;
  page_call::Script script;
  std::shared_ptr<page_call::Call> call;

  // The text of the named argument; empty when the run has none by that name.
  std::string argument(std::string_view name) const;
};

class PageScripts {
 public:
  static PageScripts& get();
  void reset();

  // Every run started, in order.
  std::vector<PageRun> runs;
  // Ends the i-th run: `json` is the result's JSON text (nullptr for undefined).
  void complete(std::size_t index, page_call::Outcome outcome, const char* json = nullptr);
  // Ends the i-th run with the JSON text, or (nullptr) as a failed run.
  void answer(std::size_t index, const char* json) {
    complete(index, json != nullptr ? page_call::Outcome::value : page_call::Outcome::failed, json);
  }
  // Runs not answered yet.
  std::size_t waiting() const;

  // --- the fence ---
  using Fence = page_call::Fence;
  std::map<qm_webview, Fence> fences;
  // A load of the webview starts (to `url`), commits, or fails before committing.
  void start_navigation(qm_webview webview, const std::string& url);
  void commit_navigation(qm_webview webview);
  // The failed navigation leaves the webview at `shown`.
  void fail_navigation(qm_webview webview, const std::string& shown);
  // The webview goes with its fence: a held context is released.
  void drop_fence(qm_webview webview);
  // The webview goes: its runs still waiting end as failed runs, as the platform ends them.
  void end_runs(qm_webview webview);

 private:
  PageScripts() = default;
};

}  // namespace qm::platform_double
