/*
 * Runs page scripts for frame DOM and selection requests and reports each through the caller's
 * done function at most once. A shared Call holds done, its context and a Rule of sentences and a
 * size limit; answer lets only the first of script completion, a timeout or a start failure
 * through. run_frame_dom and run_selection check their arguments, build a Script with named string
 * arguments, and hand it with the Call to start; run_selection then arms a timer. Fence tracks a
 * held stage context through a provisional phase until it is matched, resumed or released.
 */
#include "common/page_call.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "qm/app.h"
#include "qm/selection.h"
#include "support/json.h"

namespace qm::page_call {

// Every call after the first returns false and does nothing. A null done still marks the call
// answered.
bool Call::answer(const char* json, const char* error) {
  if (answered_) return false;
  answered_ = true;
  if (done_ != nullptr) done_(context_, json, error);
  return true;
}

// The checks run in this order: a failed outcome, then still_valid (so a page that changed reports
// a change even if the result is too large), then unwritable, then size. A null json counts as the
// text "null", 4 bytes.
void Call::complete(Outcome outcome, const char* json) {
  if (answered_) return;
  if (outcome == Outcome::failed) {
    answer(nullptr, rule_.failed);
    return;
  }
  if (rule_.still_valid && !rule_.still_valid()) {
    answer(nullptr, rule_.changed);
    return;
  }
  if (outcome == Outcome::unwritable) {
    answer(nullptr, rule_.too_large);
    return;
  }
  const char* text = json != nullptr ? json : "null";
  if (std::string_view(text).size() > rule_.limit) {
    answer(nullptr, rule_.too_large);
    return;
  }
  answer(text, nullptr);
}

namespace {

// Holds a shared reference, so the call outlives its caller until the timer runs or is discarded.
struct Timer {
  std::shared_ptr<Call> call;
  const char* sentence;
};

}  // namespace

bool Call::time_limit(const std::shared_ptr<Call>& call, std::uint32_t milliseconds, const char* sentence) {
  auto* timer = new Timer{call, sentence};
  // The first callback answers with the sentence and frees the Timer; the second only frees it. A
  // call already answered ignores the timer's answer.
  return qm_app_post_after(
      milliseconds,
      [](void* data) {
        auto* t = static_cast<Timer*>(data);
        t->call->answer(nullptr, t->sentence);
        delete t;
      },
      [](void* data) { delete static_cast<Timer*>(data); }, timer);
}

bool is_json(const char* text) { return text != nullptr && json::read(text).has_value(); }

// For name "input" and body B this gives: input = JSON.parse(input); then return await (async ()
// => { B })(); on the following lines.
std::string with_parsed_argument(std::string_view name, std::string_view body) {
  // The argument names are ours (fixed identifiers), never the page's or the caller's values; the
  // body is a fixed script of the program. The arrow function keeps the arguments in scope and lets
  // the body open with its own directives.
  std::string out(name);
  out += " = JSON.parse(";
  out += name;
  out += ");\nreturn await (async () => {\n";
  out += body;
  out += "\n})();";
  return out;
}

void run_frame_dom(const char* script, const char* expected, const char* operation, const char* input, void* context,
                   qm_script_done done, const Start& start) {
  // Without done nothing can be reported, so nothing is done.
  if (done == nullptr) return;
  if (script == nullptr || expected == nullptr || operation == nullptr || !is_json(input)) {
    done(context, nullptr, QM_FRAME_INVALID_ARGUMENTS);
    return;
  }
  Rule rule;
  rule.limit = QM_STAGE_RESULT_LIMIT;
  rule.failed = QM_FRAME_UNREADABLE;
  rule.too_large = QM_FRAME_TOO_LARGE;
  auto call = std::make_shared<Call>(done, context, std::move(rule));
  const Script run{with_parsed_argument("input", script),
                   QM_STAGE_WORLD,
                   {{"expected", expected}, {"operation", operation}, {"input", input}}};
  // Off the main thread start is never called. Either way a refusal reaches done through the Call,
  // so no later answer can follow it.
  if (!qm_app_on_main_thread() || !start(run, call)) call->answer(nullptr, QM_FRAME_UNREADABLE);
}

void run_selection(const char* script, const char* expected, const char* lease, const char* operation,
                   const char* revision, const char* input, void* context, qm_script_done done, const Shows& shows,
                   const Start& start) {
  if (done == nullptr) return;
  // A cancel goes to whatever page the webview shows now: the page retires its session only when
  // lease and document match.
  const bool cancel = operation != nullptr && std::strcmp(operation, "cancel") == 0;
  if (script == nullptr || expected == nullptr || lease == nullptr || operation == nullptr || revision == nullptr ||
      !is_json(input) || !qm_app_on_main_thread() || (!cancel && !shows(expected))) {
    done(context, nullptr, QM_SELECTION_CHANGED_BEFORE);
    return;
  }
  Rule rule;
  rule.limit = QM_SELECTION_RESULT_LIMIT;
  rule.failed = QM_SELECTION_CHANGED_DURING;
  rule.too_large = QM_SELECTION_TOO_LARGE;
  rule.changed = QM_SELECTION_CHANGED_DURING;
  // expected is copied into a string, so the check does not depend on the caller's pointer after
  // this function returns.
  if (!cancel) rule.still_valid = [shows, page = std::string(expected)] { return shows(page); };
  auto call = std::make_shared<Call>(done, context, std::move(rule));
  const Script run{script,
                   QM_SELECTION_WORLD,
                   {{"expected", expected}, {"operation", operation}, {"lease", lease}, {"revision", revision}, {"input", input}}};
  // A failed start answers as changed-before, and no timer is armed for it.
  if (!start(run, call)) {
    call->answer(nullptr, QM_SELECTION_CHANGED_BEFORE);
    return;
  }
  const bool wait = std::strcmp(operation, "wait") == 0;
  // "wait" operations get their own timeout; the timer's sentence arrives only if nothing has
  // answered first.
  Call::time_limit(call, wait ? QM_SELECTION_WAIT_TIMEOUT_MS : QM_SELECTION_TIMEOUT_MS, QM_SELECTION_TIMED_OUT);
}

// Requires all three callbacks or context pointers and non-empty lease and url strings.
bool Fence::acceptable(const char* lease, const char* url, void* context, qm_stage_context_fn resume,
                       qm_stage_context_fn release) {
  return context != nullptr && resume != nullptr && release != nullptr && lease != nullptr && url != nullptr &&
         *lease != '\0' && *url != '\0';
}

// Returns false when no context is held; otherwise the fence becomes provisional until failed
// clears it.
bool Fence::started() {
  if (context == nullptr) return false;
  provisional = true;
  return true;
}

// Acts only while provisional. It resumes the held context only when the page shown now is the
// fence's url.
void Fence::failed(std::string_view shown) {
  if (!provisional) return;
  provisional = false;
  if (context != nullptr && shown == url) resume(context);
}

void Fence::give_back() {
  // exchange clears context before release runs, so a second give_back does nothing.
  if (void* held = std::exchange(context, nullptr)) release(held);
}

// A provisional fence never matches. Lease, url and the page shown now must all be equal, and a
// context must still be held.
bool Fence::matches(const char* lease_id, const char* page, std::string_view shown) const {
  return lease_id != nullptr && page != nullptr && context != nullptr && !provisional && lease == lease_id &&
         url == page && shown == url;
}

}  // namespace qm::page_call
