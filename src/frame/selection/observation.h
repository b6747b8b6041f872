#pragma once
// What the selection script says about a picked element, read strictly: the observation (bounds,
// element facts, accessibility, source annotation), the arm and wait receipts, their checks in a
// fixed order and the observation's JSON as it is passed on. Each structure reads from an object
// with exactly its members or an array of them in declaration order; an unknown or repeated key,
// a missing member or a member of the wrong JSON kind makes the reply unreadable.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::frame {

namespace draft {

// The Astro development annotation of an element: its source file, "line:column" there, its local
// name and its class attribute at pick time. The page's attributes are hints until `valid`.
struct Annotation {
  std::string file;
  std::string location;
  std::string tag_name;
  std::string classes;

  bool operator==(const Annotation&) const = default;
  bool valid() const;
};

// Class text as drafts carry it: at most 8,192 bytes, and no control but TAB, LF and CR.
bool source_classes(std::string_view text);

std::optional<Annotation> read_annotation(const json::Value& value);
json::Value to_json(const Annotation& annotation);

}  // namespace draft

namespace selection {

inline constexpr std::string_view kArmUnreadable = "The local preview did not establish a document lease.";
inline constexpr std::string_view kArmInvalid = "The local preview document lease is invalid.";
inline constexpr std::string_view kPickUnreadable = "The local preview returned invalid element details.";
inline constexpr std::string_view kPickChanged = "The selected element or document changed during inspection.";

// Selectors: "#" and an id, or a short ":nth-of-type" path below "html".
inline constexpr std::size_t kSelectorLimit = 256;
// Bounds: a position within +-64,000 and a size from 0.01 to 64,000 CSS pixels.
inline constexpr double kPositionLimit = 64000.0;
inline constexpr double kMinSize = 0.01;
inline constexpr double kSizeLimit = 64000.0;
// Element texts, in UTF-8 bytes.
inline constexpr std::size_t kTagNameLimit = 64;
inline constexpr std::size_t kIdLimit = 1024;
inline constexpr std::size_t kClassesLimit = 8192;
inline constexpr std::size_t kInputTypeLimit = 32;
inline constexpr std::size_t kAccessibleNameLimit = 4000;
// Annotations.
inline constexpr std::size_t kFileLimit = 4096;
inline constexpr std::size_t kLocationDigits = 7;
// A document id: a UUID without its dashes.
inline constexpr std::size_t kDocumentIdLength = 32;

// True when the text is well-formed UTF-8 of at most `limit` bytes with no C0, DEL or C1 control.
bool bounded(std::string_view text, std::size_t limit);

// A selector the page may be asked about: 1 to 256 bytes of ASCII letters, digits, space and
// "#()-.:>_".
bool valid_selector(std::string_view text);

struct SelectionBounds {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  bool operator==(const SelectionBounds&) const = default;
};

struct Accessibility {
  std::string role;
  std::string name;
  bool focusable = false;

  bool operator==(const Accessibility&) const = default;
};

struct ElementInfo {
  std::string tag_name;
  std::string id;
  std::string classes;
  double width = 0.0;
  double height = 0.0;
  std::optional<std::string> input_type;           // only on input elements
  std::optional<Accessibility> accessibility;      // none without a semantic role

  bool operator==(const ElementInfo&) const = default;
};

struct SelectionObservation {
  std::string selector;
  SelectionBounds bounds;
  ElementInfo element;
  std::optional<draft::Annotation> annotation;

  bool operator==(const SelectionObservation&) const = default;

  // Every check of the observation's own fields but the annotation's.
  bool valid() const;
  // Removes the annotation when it fails its check or names another tag than the element.
  void drop_unfit_annotation();
};

struct ArmReceipt {
  std::string document_id;

  bool operator==(const ArmReceipt&) const = default;
};

struct PickReceipt {
  std::string document_id;
  SelectionObservation observation;

  bool operator==(const PickReceipt&) const = default;
};

std::optional<SelectionBounds> read_bounds(const json::Value& value);
std::optional<Accessibility> read_accessibility(const json::Value& value);
std::optional<ElementInfo> read_element(const json::Value& value);
std::optional<SelectionObservation> read_observation(const json::Value& value);
std::optional<ArmReceipt> read_arm_receipt(const json::Value& value);
std::optional<PickReceipt> read_pick_receipt(const json::Value& value);

// The arm reply: its document id (32 hexadecimal digits, either case), else kArmUnreadable or
// kArmInvalid.
Result<std::string> check_arm(const json::Value& reply);
// The wait reply for the document armed as `document_id`: the checked observation, with an unfit
// annotation removed; else kPickUnreadable or kPickChanged.
Result<SelectionObservation> check_pick(const json::Value& reply, std::string_view document_id);

// The observation as it is passed on: an object; inputType and annotation only when present,
// accessibility always (null when none).
json::Value to_json(const SelectionObservation& observation);

}  // namespace selection
}  // namespace qm::frame
