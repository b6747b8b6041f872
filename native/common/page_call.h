#pragma once
// One call of a fixed page script in a named content world, as both platform layers run it. The
// platform only runs the script; everything else is here: the text arguments, the answer that a
// completion and a time limit share and that is given exactly once, and the rule that turns the
// run's outcome into compact JSON text within a size limit, or into one of the caller's sentences.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm/stage_frame.h"
#include "qm/webview.h"

namespace qm::page_call {

// What one run is: the function body, the world it runs in, its text arguments by name.
struct Script {
  std::string body;
  std::string world;
  std::vector<std::pair<std::string, std::string>> arguments;
};

// How the outcome of a run becomes its answer.
struct Rule {
  std::size_t limit = 0;          // bytes of JSON handed back at most
  const char* failed = nullptr;   // the script threw, its promise was rejected or it could not run
  const char* too_large = nullptr;  // the result is over the limit or cannot be written as JSON
  // Asked when the run ends without failing; false answers `changed` instead of the result.
  std::function<bool()> still_valid;
  const char* changed = nullptr;
};

// How a finished run came back from the platform.
enum class Outcome : std::uint8_t {
  value,      // `json` holds the result as JSON text, or nullptr for undefined
  unwritable, // a value that has no JSON text (a function, a cycle, a BigInt)
  failed,
};

class Call {
 public:
  Call(qm_script_done done, void* context, Rule rule) : done_(done), context_(context), rule_(std::move(rule)) {}

  // Answers, the first time only; false when the call was already answered.
  bool answer(const char* json, const char* error);
  bool answered() const { return answered_; }
  // The run ended.
  void complete(Outcome outcome, const char* json);
  // The answer `sentence` after `milliseconds` on the main thread, unless answered by then. The
  // timer is never cancelled: once the call is answered it does nothing. False when the main loop
  // refused the timer.
  static bool time_limit(const std::shared_ptr<Call>& call, std::uint32_t milliseconds, const char* sentence);

 private:
  qm_script_done done_;
  void* context_;
  Rule rule_;
  bool answered_ = false;
};

// True when the text is JSON (a bare value allowed), as the strict reader reads it.
bool is_json(const char* text);

// A body that first replaces the text argument `name` with the value of its JSON text, then runs
// `body` (the body of an async function) with the arguments as they are then.
std::string with_parsed_argument(std::string_view name, std::string_view body);

// --- the two runners ---

// Starts a script on the platform: false when the webview cannot run it (the call is then
// answered by the runner).
using Start = std::function<bool(const Script& script, const std::shared_ptr<Call>& call)>;
// Whether the webview shows exactly the page, in its frame clip, shown in its window.
using Shows = std::function<bool(std::string_view page)>;

// The frame script runner (qm_stage_frame_dom): `input` is parsed into `input` inside the world.
void run_frame_dom(const char* script, const char* expected, const char* operation, const char* input, void* context,
                   qm_script_done done, const Start& start);

// The selection runner (qm_preview_selection_js): every operation but "cancel" needs `shows`
// before and after the run; the script parses `input` itself.
void run_selection(const char* script, const char* expected, const char* lease, const char* operation,
                   const char* revision, const char* input, void* context, qm_script_done done, const Shows& shows,
                   const Start& start);

// The stage navigation fence of one webview, as both layers keep it.
struct Fence {
  std::string lease;
  std::string url;
  bool provisional = false;  // a navigation started while armed and has neither committed nor failed
  void* context = nullptr;   // the lease holder's, until given back
  qm_stage_context_fn resume = nullptr;
  qm_stage_context_fn release = nullptr;

  // Whether an arming with these arguments may be accepted at all.
  static bool acceptable(const char* lease, const char* url, void* context, qm_stage_context_fn resume,
                         qm_stage_context_fn release);
  // A load started: true when the frame must be hidden now.
  bool started();
  void committed() { provisional = false; }
  // A load failed before committing, leaving the webview at `shown`: the lease holder resumes
  // when the leased page is still shown.
  void failed(std::string_view shown);
  // Gives the context back, once.
  void give_back();
  bool can_reveal() const { return !provisional; }
  bool matches(const char* lease_id, const char* page, std::string_view shown) const;
};

}  // namespace qm::page_call
