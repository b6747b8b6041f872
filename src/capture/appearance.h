#pragma once
// How pieces of a saved page of the admitted Astro runtime actually render: the elements that carry
// a source annotation, or the output of one component call, as trees of safe attributes, text and
// frozen icons, optionally with the page's own stylesheets and style scopes.
//
// The service asks with a project root, a page URL and an `Input`. The request is admitted against
// the runtime admission three times: when it arrives (reader thread), on the main thread before the
// hidden reader opens, and when the answer is about to go out; only the primary runtime may be read.
// The platform (qm/appearance.h) runs the embedded appearance program and hands back its JSON text,
// which a short thread reads before answering.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/runtime.h"
#include "shell/context.h"
#include "support/callbacks.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::appearance {

inline constexpr std::string_view kChooseRoute = "Choose a route in the selected Astro preview.";
inline constexpr std::string_view kNotOwned = "The selected project does not own this appearance route.";
inline constexpr std::string_view kInvalidRequest = "Invalid local Astro appearance request.";
inline constexpr std::string_view kRefused = "The local Astro appearance reader is unavailable for this request.";
inline constexpr std::string_view kInvalidOrigin = "Invalid local Astro origin.";
inline constexpr std::string_view kInvalidRoute = "Invalid local Astro route.";
inline constexpr std::string_view kInvalidProgram = "Invalid embedded appearance program.";
inline constexpr std::string_view kUnreachable = "The native appearance reader could not be reached.";
inline constexpr std::string_view kChanged = "The selected Astro preview changed.";
inline constexpr std::string_view kUnavailable = "The local Astro appearance was unavailable.";
inline constexpr std::string_view kInvalidResult = "The observed Astro appearance was invalid.";

// The tag that names a component call rather than an element.
inline constexpr std::string_view kComponentTag = "@component";
// Locators in one request at most: as many as the program observes nodes.
inline constexpr std::size_t kMaxLocators = 6000;
// A source file path at most (bytes), a location (bytes), an element name (bytes), the projected
// root classes (bytes), and a component revision's exact length (hexadecimal digits).
inline constexpr std::size_t kMaxFileBytes = 4096;
inline constexpr std::size_t kMaxLocationBytes = 256;
inline constexpr std::size_t kMaxTagBytes = 64;
inline constexpr std::size_t kMaxRootClassBytes = 8192;
inline constexpr std::size_t kRevisionLength = 64;

// Where the observed elements come from: the elements rendered from a file at a location with a
// tag, or (tag "@component") the output of one call of a component at one revision.
struct Locator {
  std::string file;
  std::string location;
  std::string tag;
  std::optional<std::string> revision;

  // An object with exactly these keys or an array in this order; unknown keys refused.
  static std::optional<Locator> read(const json::Value& value);
  bool valid(std::string_view project_root) const;
};

// The request: what to observe, whether the page's styles come along, and the classes the page's
// root element will carry in the projected design.
struct Input {
  std::vector<Locator> locators;
  bool styles = false;
  std::optional<std::string> projected_root_class;

  static std::optional<Input> read(const json::Value& value);
  bool valid(std::string_view project_root) const;
};

// What the main-thread step and the answer's thread carry.
struct Admitted {
  Runtime runtime;     // the primary that owns the page
  std::string url;     // the page URL as parsed
  std::string origin;  // its origin's ASCII serialisation
  std::string input;   // the input as compact JSON text
  std::string program; // the appearance program
};

// Admits a request; the caller holds the admission lock. `program` is the embedded program's text.
Result<Admitted> admit(const RuntimeAdmission& admission, std::string_view project_root, std::string_view page_url,
                       const json::Value& input, std::string_view program);

// The request (reader thread): admitted, then read on the main thread; `reply` is called exactly once.
void observe(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
             std::string_view project_root, std::string_view page_url, const json::Value& input, ValueCallback reply);

// The platform's answer (main thread), given the context `observe` handed over.
void response(void* context, const char* result, const char* failure);

// "native:observe-appearance" (project root, page URL, input), its shape already checked.
void observe_appearance(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply);

}  // namespace qm::frame::appearance
