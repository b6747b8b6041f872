// The page-script runners and the stage navigation fence of the double.
#include "double/page_scripts.h"

#include <memory>
#include <string_view>
#include <utility>

#include "double/double.h"
#include "double/frame.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/selection.h"

namespace qm::platform_double {

// The first matching argument wins. A missing name gives an empty string, which looks the same as
// an empty value.
std::string PageRun::argument(std::string_view name) const {
  for (const auto& [key, value] : script.arguments) {
    if (key == name) return value;
  }
  return {};
}

std::size_t PageScripts::waiting() const {
  std::size_t n = 0;
  // Runs without a call, or whose call has been answered, are not counted.
  for (const PageRun& run : runs) n += run.call && !run.call->answered() ? 1 : 0;
  return n;
}

PageScripts& PageScripts::get() {
  static PageScripts* scripts = [] {
    auto* s = new PageScripts();
    Platform::get().also_reset([s] { s->reset(); });
    return s;
  }();
  return *scripts;
}

void PageScripts::reset() {
  // A run still waiting ends as it does when its webview goes, so that its caller's context is
  // given back; what the answer posts is dropped with the rest of the posted work.
  std::vector<PageRun> waiting;
  // Runs are swapped out first, so a completion that records a new run adds it to the fresh list
  // rather than the one being walked.
  waiting.swap(runs);
  for (PageRun& run : waiting) {
    if (run.call && !run.call->answered()) run.call->complete(page_call::Outcome::failed, nullptr);
  }
  // Each fence gives back its context before the map is cleared.
  for (auto& [webview, fence] : fences) fence.give_back();
  fences.clear();
}

void PageScripts::complete(std::size_t index, page_call::Outcome outcome, const char* json) {
  // An index past the end is ignored.
  if (index < runs.size()) runs[index].call->complete(outcome, json);
}

namespace {

// Keeps the frame layer's view of the lease in step with the fence.
void mirror(qm_webview webview, const PageScripts::Fence& fence) {
  Frames::get().leases[webview] = Frames::Lease{fence.lease, fence.url, fence.can_reveal()};
}

}  // namespace

// The webview's URL follows every navigation. Only a fence that reports started mirrors its lease
// to the frame layer and hides the frame.
void PageScripts::start_navigation(qm_webview webview, const std::string& url) {
  if (WebviewRecord* w = Platform::get().webview(webview)) w->url = url;
  const auto it = fences.find(webview);
  if (it == fences.end() || !it->second.started()) return;
  mirror(webview, it->second);
  qm_hide_frame(webview);
}

void PageScripts::commit_navigation(qm_webview webview) {
  const auto it = fences.find(webview);
  if (it == fences.end()) return;
  // The fence's new state is mirrored, so the frame layer's can_reveal matches
  // qm_stage_navigation_can_reveal.
  it->second.committed();
  mirror(webview, it->second);
}

void PageScripts::fail_navigation(qm_webview webview, const std::string& shown) {
  // The URL shown after a failure replaces the webview's URL even when no fence acts.
  if (WebviewRecord* w = Platform::get().webview(webview)) w->url = shown;
  const auto it = fences.find(webview);
  if (it == fences.end() || !it->second.provisional) return;
  // The frame layer hears of the navigation's end before the lease holder resumes.
  Frames::get().leases[webview].can_reveal = true;
  it->second.failed(shown);
  mirror(webview, it->second);
}

void PageScripts::end_runs(qm_webview webview) {
  // Copies of the calls: an answer may start another run.
  std::vector<std::shared_ptr<page_call::Call>> waiting;
  for (const PageRun& run : runs) {
    if (run.webview == webview && run.call && !run.call->answered()) waiting.push_back(run.call);
  }
  // Each waiting call fails, as it does when its webview goes, so its caller gets its context
  // back.
  for (const auto& call : waiting) call->complete(page_call::Outcome::failed, nullptr);
}

void PageScripts::drop_fence(qm_webview webview) {
  const auto it = fences.find(webview);
  if (it == fences.end()) return;
  // The fence is copied and removed from both maps before give_back runs. A release that arms a
  // new fence for the same webview then finds the slot free.
  Fence fence = it->second;
  fences.erase(it);
  Frames::get().leases.erase(webview);
  fence.give_back();
}

}  // namespace qm::platform_double

using qm::platform_double::PageScripts;
using qm::platform_double::Platform;

namespace {

// The webview shows `expected` in a visible frame that is in its window.
bool still_shows(qm_webview webview, std::string_view expected) {
  const auto* w = Platform::get().webview(webview);
  const auto* r = qm::platform_double::Frames::get().frame(webview);
  return w != nullptr && w->url == expected && r != nullptr && r->attached && r->visible;
}

// The run as a record a test ends; false for an unknown webview.
bool record(qm_webview webview, const qm::page_call::Script& script, const std::shared_ptr<qm::page_call::Call>& call) {
  // A run for an unknown webview is not recorded, and false is reported to the runner.
  if (Platform::get().webview(webview) == nullptr) return false;
  PageScripts::get().runs.push_back({webview, script, call});
  return true;
}

}  // namespace

extern "C" {

void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_script_done done) {
  qm::page_call::run_frame_dom(script, expected, operation, input, context, done, [webview](const auto& run, const auto& call) {
    return record(webview, run, call);
  });
}

void qm_preview_selection_js(qm_webview webview, const char* script, const char* expected, const char* lease,
                             const char* operation, const char* revision, const char* input, void* context,
                             qm_script_done done) {
  qm::page_call::run_selection(
      script, expected, lease, operation, revision, input, context, done,
      [webview](std::string_view page) { return still_shows(webview, page); },
      [webview](const auto& run, const auto& call) { return record(webview, run, call); });
}

bool qm_stage_navigation_arm(qm_webview webview, const char* lease_id, const char* url, void* context,
                             qm_stage_context_fn resume, qm_stage_context_fn release) {
  // Bad arguments, a call off the main thread, an unknown webview or an existing fence all refuse
  // arming. A second fence never replaces the first.
  if (!qm_app_on_main_thread() || !PageScripts::Fence::acceptable(lease_id, url, context, resume, release)) return false;
  auto& fences = PageScripts::get().fences;
  if (Platform::get().webview(webview) == nullptr || fences.contains(webview)) return false;
  const auto& fence = fences[webview] = PageScripts::Fence{lease_id, url, false, context, resume, release};
  // The frame layer's copy of the lease starts out able to reveal.
  qm::platform_double::Frames::get().leases[webview] = {fence.lease, fence.url, true};
  return true;
}

void qm_stage_navigation_disarm(qm_webview webview, const char* lease_id) {
  if (!qm_app_on_main_thread() || lease_id == nullptr) return;
  auto& fences = PageScripts::get().fences;
  const auto it = fences.find(webview);
  // A different lease id leaves the fence in place, so one lease holder cannot disarm another's
  // fence.
  if (it == fences.end() || it->second.lease != lease_id) return;
  PageScripts::get().drop_fence(webview);
}

bool qm_stage_navigation_can_reveal(qm_webview webview) {
  const auto& fences = PageScripts::get().fences;
  const auto it = fences.find(webview);
  // A webview without a fence can always reveal.
  return it == fences.end() || it->second.can_reveal();
}

bool qm_stage_navigation_matches(qm_webview webview, const char* lease_id, const char* url) {
  if (!qm_app_on_main_thread()) return false;
  const auto& fences = PageScripts::get().fences;
  const auto it = fences.find(webview);
  const auto* w = Platform::get().webview(webview);
  // The lease and URL are compared together with the webview's current URL.
  return it != fences.end() && w != nullptr && it->second.matches(lease_id, url, w->url);
}

}  // extern "C"
