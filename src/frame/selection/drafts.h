#pragma once
// Class drafts: the payloads of "native:preview-draft" read strictly, the input each page operation
// is given, and the page's answers turned into receipts or sentences. The page receives the input
// rebuilt from the values read here, so an array-form payload reaches it with its named members.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/selection/observation.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame::draft {

inline constexpr std::string_view kExpired = "The class draft selection expired. Select the element again.";
inline constexpr std::string_view kInvalid = "The requested preview draft is invalid.";
inline constexpr std::string_view kTooLarge = "This class draft is too large for live preview. Preview fewer class changes.";
inline constexpr std::string_view kLocatorInvalid = "The saved preview locator is invalid.";
inline constexpr std::string_view kReselect = "Re-select the element before previewing another class draft.";
inline constexpr std::string_view kReservedMarker =
    "The page already uses the reserved class draft marker. Remove it from the page before previewing changes.";
inline constexpr std::string_view kTooManyInstances =
    "This authored class has too many rendered copies. Select a declaration with fewer instances.";
inline constexpr std::string_view kMixedInstances =
    "These rendered copies use different classes. Choose another declaration or edit its source.";
inline constexpr std::string_view kStylesUnavailable =
    "The page could not attach this class draft. Preview fewer class changes.";

// The largest css a draft may carry, in bytes.
inline constexpr std::size_t kCssLimit = 98304;

enum class Kind : std::uint8_t { Apply, Verify, Clear, Reconcile };

struct Apply {
  std::string draft_id;
  Annotation annotation;
  std::string class_value;
  std::string css;
};

struct Verify {
  std::string draft_id;
};

struct Reconcile {
  Annotation annotation;
  std::string selector;

  // The payload read and checked, or kLocatorInvalid.
  static Result<Reconcile> parse(const json::Value& payload);
};

struct Operation {
  Kind kind = Kind::Clear;
  // The page's input for apply, verify and clear; the checked locator for reconcile.
  json::Value input;
  std::optional<Reconcile> reconcile;

  static Result<Operation> parse(std::string_view name, const json::Value& payload);
  // The page operation's name: "draft-apply", "draft-verify", "draft-clear" or "draft-reconcile".
  std::string_view page_operation() const;
  // The page's answer as the reply: a receipt, or a sentence.
  static Result<json::Value> receipt(Kind kind, const json::Value& value);
};

// The instance count of an apply receipt {"instances": n} with n from 1 to 128; none otherwise.
std::optional<std::uint64_t> apply_instances(const json::Value& value);

// The reconcile input: the locator with the grant's instance count.
json::Value reconcile_input(const Reconcile& reconcile, std::uint64_t instances);

}  // namespace qm::frame::draft
