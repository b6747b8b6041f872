#pragma once
// The native Pan hand: the local Desktop service names one Astro component call and the root
// element it renders (a `Plan`); the Pan lease keeps it as a `Binding`, and the first attested
// inspect of the page pins the component's rectangle to that page document (a `Measurement`).
// Any later document, frame, runtime or admission makes the binding stale, which is reported,
// never repaired: the user reopens native Pan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/geometry.h"
#include "contract/stage_scene.h"
#include "frame/runtime.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::inspection::hand {

inline constexpr std::string_view kNotVerified = "The Astro island did not render one verified Pan frame.";
inline constexpr std::string_view kReopen = "The current Astro island changed. Reopen native Pan.";
// A source path's longest text, and the longest Base64 call text the probe is given, in bytes.
inline constexpr std::size_t kMaxSourcePathBytes = 2048;
inline constexpr std::size_t kMaxCallBytes = 4096;

// The Astro component call.
struct Caller {
  std::string file;
  std::string revision;  // 64 lower-case hexadecimal digits
  std::string location;  // "component:" name ":" number

  bool operator==(const Caller&) const = default;
  static std::optional<Caller> read(const json::Value& value);
};

// The root element the call renders.
struct Island {
  std::string file;
  std::string tag;
  std::vector<std::string> locations;  // "line:column"

  bool operator==(const Island&) const = default;
  static std::optional<Island> read(const json::Value& value);
};

struct Plan {
  std::string id;          // the lease id: a lower-case UUID
  std::string session_id;  // identifier rule
  std::string revision;    // identifier rule
  Caller caller;
  Island island;

  bool operator==(const Plan&) const = default;
  // An object with exactly the five keys, or an array of five members in order; none otherwise.
  static std::optional<Plan> read(const json::Value& value);
  bool valid(std::string_view root) const;
};

// An absolute ".astro" file strictly inside `root`, compared component by component, without "..".
bool source_path(std::string_view root, std::string_view path);
// "component:" + name + ":" + 1 to 8 digits, split at the last ":".
bool caller_location(std::string_view location);
// 1 to 7 digits, ":", 1 to 7 digits.
bool island_location(std::string_view location);

// The component root's rectangle, in page CSS pixels, on one document of one frame.
struct Measurement {
  std::string label;
  std::uint64_t generation = 0;
  contract::frame::HostRect bounds;

  bool operator==(const Measurement&) const = default;
};

// The frame's finished document: its webview's label and the stage document's generation.
struct Document {
  std::string label;
  std::uint64_t generation = 0;

  bool operator==(const Document&) const = default;
};

// The admitted primary runtime that serves `url` for the admitted project `root`, with the
// admission's generation; none for a draft page, another project, a query, a fragment or a page
// that is not the site's.
std::optional<std::pair<Runtime, std::uint64_t>> owner(const RuntimeAdmission& admission, std::string_view root,
                                                       const url::Url& url);

struct Binding {
  Plan plan;
  Runtime runtime;
  std::string root;
  url::Url url;
  std::optional<Measurement> measurement;
  std::uint64_t opening = 0;  // also the stage-hand id of its Pan Play
  std::uint64_t admission = 0;

  bool operator==(const Binding& other) const {
    return plan == other.plan && runtime == other.runtime && root == other.root && url.href == other.url.href &&
           measurement == other.measurement && opening == other.opening && admission == other.admission;
  }
  // The admission still gives the page to this runtime under the same generation.
  bool matches(const RuntimeAdmission& admission) const;
  // The frame's finished document of the bound page; none while it loads; the refusal when the
  // admission, the frame or its webview moved on (main thread).
  Result<std::optional<Document>> generation(Surface& surface) const;
  // The measurement, when the frame still shows the very document it was taken on.
  Result<Measurement> current(Surface& surface) const;
  // The scene is the plan's, with only the layerless island at exactly the measured bounds.
  bool scene_matches(const contract::stage::StageScene& scene, const Measurement& measurement) const;
};

// One Pan "frame:stage-inspect".
struct Inspection {
  Binding binding;
  std::optional<Document> document;

  // {"hand": {"call", "file", "tag", "locations"}} for the probe.
  Result<json::Value> input() const;
  // The probe's result with "measuredHand" swapped for the plan's "hand"; the lease's binding
  // takes the measurement.
  Result<json::Value> attest(Surface& surface, json::Value result) const;
};

}  // namespace qm::frame::inspection::hand
