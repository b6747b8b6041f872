/*
 * Reads the draft operations of a preview message strictly, builds the page's input from the
 * checked values, and turns the page's replies into a receipt or one of the fixed sentences.
 * Operation::parse picks a reader by name. Apply and verify rebuild a named-member object, clear
 * accepts only a null payload, and reconcile keeps its checked locator next to a null input. Once
 * the page answers, receipt interprets the reply according to the operation's kind, and
 * reconcile_input combines a locator with an instance count.
 */
#include "frame/selection/drafts.h"

#include <array>
#include <utility>

#include "frame/selection/issue.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame::draft {

namespace {

using struct_reader::Member;

// The readers below index the result in this order, so (*m)[1] of an apply payload is its
// annotation.
constexpr std::array<Member, 4> kApplyMembers = {{{"draftId"}, {"annotation"}, {"classValue"}, {"css"}}};
constexpr std::array<Member, 1> kVerifyMembers = {{{"draftId"}}};
constexpr std::array<Member, 2> kReconcileMembers = {{{"annotation"}, {"selector"}}};

// Draft ids follow the lease rule: 32 hexadecimal digits, either case.
bool draft_id(std::string_view text) { return selection::valid_lease(text); }

std::optional<Annotation> annotation_of(const json::Value* v) {
  return wire::member<Annotation>(v, [](const json::Value& value) { return read_annotation(value); });
}

Result<json::Value> apply_input(const json::Value& payload) {
  const auto m = struct_reader::read(payload, kApplyMembers);
  if (!m) return fail(std::string(kInvalid));
  auto id = wire::string((*m)[0]);
  auto annotation = annotation_of((*m)[1]);
  auto class_value = wire::string((*m)[2]);
  auto css = wire::string((*m)[3]);
  // A missing member or one of the wrong type makes the whole draft invalid before any size or
  // content check.
  if (!id || !annotation || !class_value || !css) return fail(std::string(kInvalid));
  // The size comes first: an oversized draft is told so whatever else is wrong with it.
  if (css->size() > kCssLimit) return fail(std::string(kTooLarge));
  // The content checks all share kInvalid: the id must be 32 hex digits, the annotation must be
  // valid, the css must hold no NUL and the classes must satisfy source_classes.
  if (!draft_id(*id) || !annotation->valid() || css->find('\0') != std::string::npos || !source_classes(*class_value)) {
    return fail(std::string(kInvalid));
  }
  // Only these four checked members are forwarded to the page, with the annotation serialized
  // again through to_json.
  return json::Value(json::Object{{"draftId", *id},
                                  {"annotation", to_json(*annotation)},
                                  {"classValue", *class_value},
                                  {"css", *css}});
}

Result<json::Value> verify_input(const json::Value& payload) {
  const auto m = struct_reader::read(payload, kVerifyMembers);
  if (!m) return fail(std::string(kInvalid));
  auto id = wire::string((*m)[0]);
  if (!id || !draft_id(*id)) return fail(std::string(kInvalid));
  return json::Value(json::Object{{"draftId", *id}});
}

// True only for an object whose single member is "status" with exactly that text, so
// {"status":"x","y":1} does not count.
bool only_status(const json::Value& value, std::string_view status) {
  if (!value.is_object() || value.as_object().size() != 1) return false;
  const auto* s = value.as_object().if_contains("status");
  return s && s->is_string() && s->as_string() == status;
}

}  // namespace

Result<Reconcile> Reconcile::parse(const json::Value& payload) {
  const auto m = struct_reader::read(payload, kReconcileMembers);
  if (!m) return fail(std::string(kLocatorInvalid));
  auto annotation = annotation_of((*m)[0]);
  auto selector = wire::string((*m)[1]);
  // Every failure here, including a missing or wrongly typed member, is reported as
  // kLocatorInvalid.
  if (!annotation || !selector || !annotation->valid() || !selection::valid_selector(*selector)) {
    return fail(std::string(kLocatorInvalid));
  }
  return Reconcile{std::move(*annotation), std::move(*selector)};
}

Result<Operation> Operation::parse(std::string_view name, const json::Value& payload) {
  if (name == "apply") {
    auto input = apply_input(payload);
    if (!input) return fail(input.error());
    return Operation{Kind::Apply, std::move(*input), std::nullopt};
  }
  if (name == "verify") {
    auto input = verify_input(payload);
    if (!input) return fail(input.error());
    return Operation{Kind::Verify, std::move(*input), std::nullopt};
  }
  if (name == "clear") {
    // Clear carries no data, so any payload other than null is refused.
    if (!payload.is_null()) return fail(std::string(kInvalid));
    return Operation{Kind::Clear, json::Value(nullptr), std::nullopt};
  }
  if (name == "reconcile") {
    auto reconcile = Reconcile::parse(payload);
    if (!reconcile) return fail(reconcile.error());
    // The page input stays null here; reconcile_input builds the real input from the locator and
    // an instance count.
    return Operation{Kind::Reconcile, json::Value(nullptr), std::move(*reconcile)};
  }
  // Any name other than the four known ones fails with kInvalid.
  return fail(std::string(kInvalid));
}

std::string_view Operation::page_operation() const {
  switch (kind) {
    case Kind::Apply:
      return "draft-apply";
    case Kind::Verify:
      return "draft-verify";
    case Kind::Clear:
      return "draft-clear";
    case Kind::Reconcile:
      return "draft-reconcile";
  }
  // Reached only for a value outside the four enumerators.
  return "draft-clear";
}

std::optional<std::uint64_t> apply_instances(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 1) return std::nullopt;
  const auto* n = value.as_object().if_contains("instances");
  if (n == nullptr) return std::nullopt;
  const auto count = wire::uint64(n);
  // For example, {"instances":0} and {"instances":129} both give none, as does an object with any
  // member besides "instances".
  if (!count || *count < 1 || *count > 128) return std::nullopt;
  return count;
}

Result<json::Value> Operation::receipt(Kind kind, const json::Value& value) {
  switch (kind) {
    case Kind::Apply:
      // A valid receipt is passed through unchanged, and the four known statuses each get their
      // own sentence. Any other shape, such as {"instances":0} or a status carrying extra members,
      // becomes kReselect.
      if (apply_instances(value)) return value;
      if (only_status(value, "reserved-marker")) return fail(std::string(kReservedMarker));
      if (only_status(value, "too-many-instances")) return fail(std::string(kTooManyInstances));
      if (only_status(value, "mixed-instances")) return fail(std::string(kMixedInstances));
      if (only_status(value, "styles-unavailable")) return fail(std::string(kStylesUnavailable));
      return fail(std::string(kReselect));
    case Kind::Verify:
    case Kind::Clear:
      // Only the literal true counts as success; false, null or an object all become kReselect.
      if (value == json::Value(true)) return json::Value(true);
      return fail(std::string(kReselect));
    case Kind::Reconcile:
      // Reconcile never fails: its reply becomes true only for the literal true and false
      // otherwise.
      return json::Value(value == json::Value(true));
  }
  return fail(std::string(kReselect));
}

// The count is written as given and is not range-checked here.
json::Value reconcile_input(const Reconcile& reconcile, std::uint64_t instances) {
  return json::Object{{"annotation", to_json(reconcile.annotation)},
                      {"selector", reconcile.selector},
                      {"instances", instances}};
}

}  // namespace qm::frame::draft
