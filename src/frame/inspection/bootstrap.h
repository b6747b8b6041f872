#pragma once
// The Pencil bootstrap: the local Desktop service names, for the current stage lease, the candidate
// drawing frame it rendered on a page of the draft runtime (a `Plan`); the lease keeps it as a
// `Binding`, and every stage command of that lease makes a `Capture` from it that proves the live
// frame still shows that page. The inspect that first proves the candidate rendered exactly once,
// as the only objects layer of its root, pins the binding to that page document; any later
// document makes it stale, which is reported, never repaired.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "contract/geometry.h"
#include "frame/inspection/stage_document.h"
#include "frame/runtime.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::inspection::bootstrap {

inline constexpr std::string_view kNotVerified = "The Astro island did not render one verified drawing frame.";
inline constexpr std::string_view kReopenPencil = "The current Astro island changed. Reopen Pencil.";

// A lower-case UUID: 36 bytes, "-" at 8, 13, 18 and 23, lower-case hexadecimal digits elsewhere.
bool lower_uuid(std::string_view text);
// One of the seven root elements a planned frame may be rendered in.
bool known_tag(std::string_view tag);
// A measured rectangle within 32768 CSS pixels, with a positive size; NaN fails.
bool proven_bounds(const contract::frame::HostRect& r);

// What the service says it rendered for the lease. Every key is ours: an unknown one is refused.
struct Plan {
  std::string id;          // the lease id: a lower-case UUID
  std::string session_id;  // identifier rule
  std::string revision;    // identifier rule
  std::string group_id;    // "stage-probe-" and a lower-case UUID
  std::string tag;         // the root element's local name

  bool operator==(const Plan&) const = default;
  // An object with exactly the five keys, or an array of five strings in order; none otherwise.
  static std::optional<Plan> read(const json::Value& value);
  bool is_valid() const;
};

// A plan bound to the lease, with the page it is for and the admission it was registered under.
struct Binding {
  std::optional<std::uint64_t> generation;  // the stage document of the first attested inspect
  Plan plan;
  std::string root;
  url::Url url;
  std::uint64_t admission = 0;

  bool operator==(const Binding& other) const {
    return admission == other.admission && plan == other.plan && root == other.root && url.href == other.url.href &&
           generation == other.generation;
  }
  // The admission still gives the binding's page to exactly this runtime, under the same generation.
  bool admits(const RuntimeAdmission& admission, const Runtime& runtime, std::string_view url_text) const;
};

// The draft runtime that serves `url` for the admitted project `root`, with the admission's
// generation; none for the primary runtime, another project, a query, a fragment or a page that is
// not the site's.
std::optional<std::pair<Runtime, std::uint64_t>> actual_owner(const RuntimeAdmission& admission, std::string_view root,
                                                              const url::Url& url);

// "native:register-stage-bootstrap" (reader thread): binds the plan to the lease it names.
Result<void> register_plan(Surface& surface, std::string_view root, std::string_view page_url, const json::Value& plan);

// The lease's binding, when it is still admitted for this runtime and page: an error sentence, no
// binding, or a copy.
Result<std::optional<Binding>> stage_bootstrap(Surface& surface, std::string_view lease_id, const Runtime& runtime,
                                               std::string_view url_text);

// One stage command's proof that the live frame still shows the bound page (main thread).
struct Capture {
  Binding binding;                          // the lease's binding when the command began
  std::optional<std::uint64_t> generation;  // the frame's document, when it has finished the page
  Runtime runtime;
  std::string label;
  SharedStageDocument document;

  // An error sentence, no capture (the lease has no binding), or the capture. Before the first
  // attested inspect only an inspect gets one.
  static Result<std::optional<Capture>> start(Surface& surface, std::string_view lease_id, std::string_view label,
                                              const Runtime& runtime, std::string_view url_text,
                                              const SharedStageDocument& document, bool inspect);
  // Nothing, or the sentence that says the binding, the document or the frame moved on.
  std::optional<std::string> require_current(Surface& surface, std::string_view lease_id) const;
  // The probe's input for an inspect: {"groupId", "tag"}.
  json::Value input() const;
  // The probe's inspect result checked against the plan, with "measuredBootstrap" swapped for the
  // plan's "bootstrap"; the first one pins the binding to this document.
  Result<json::Value> attest(Surface& surface, std::string_view lease_id, json::Value result) const;
};

}  // namespace qm::frame::inspection::bootstrap
