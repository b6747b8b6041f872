/*
 * Reads the selection script's replies into typed records and checks them. Each reader takes
 * members by position from struct_reader and converts them with wire, failing on any member of the
 * wrong kind. Readers check shape only; the value rules live in valid() and the text predicates
 * here. check_arm and check_pick join both steps, and to_json writes an observation back out under
 * the keys it was read with.
 */
#include "frame/selection/observation.h"

#include <array>
#include <cmath>
#include <utility>

#include "support/utf8.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame {

namespace {

using struct_reader::Member;

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Walks the code points of well-formed UTF-8: C0 and DEL are single bytes, C1 is 0xC2 0x80..0x9F.
template <class Allowed> bool controls_only(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A byte under 0x20, or DEL, fails unless `allowed` admits it. Bytes of a multi-byte sequence
    // are all 0x80 or above, so scanning bytes finds every C0 control.
    if ((byte < 0x20 || byte == 0x7f) && !allowed(byte)) return false;
    // U+0080..U+009F are encoded as 0xC2 followed by 0x80..0x9F. A trailing lone 0xC2 cannot be
    // one, and both callers check UTF-8 validity before calling this.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

}  // namespace

namespace draft {

namespace {

// The member order fixes the index each value is read from in read_annotation.
constexpr std::array<Member, 4> kAnnotationMembers = {{{"file"}, {"location"}, {"tagName"}, {"classes"}}};

// "line:column": 1 to 7 digits on each side.
bool location_text(std::string_view text) {
  // The text is split at the first colon. "12:5" passes, while "12:5:3" fails because its right
  // side holds a colon. "12:" and ":5" fail on an empty side, and eight digits on a side fail.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto digits = [](std::string_view part) {
    if (part.empty() || part.size() > selection::kLocationDigits) return false;
    for (const char c : part) {
      if (!digit(c)) return false;
    }
    return true;
  };
  return digits(text.substr(0, colon)) && digits(text.substr(colon + 1));
}

// A lower-case letter, then lower-case letters and digits: 1 to 64 bytes.
bool annotation_tag(std::string_view text) {
  // Unlike element_tag, the first byte must be a letter: "h1" passes and "1h" fails.
  if (text.empty() || text.size() > selection::kTagNameLimit || !lower_letter(text.front())) return false;
  for (const char c : text) {
    if (!lower_letter(c) && !digit(c)) return false;
  }
  return true;
}

}  // namespace

bool source_classes(std::string_view text) {
  // Unlike bounded, which admits no control at all, this allows TAB, LF and CR: "a\tb" passes here
  // and fails there.
  return text.size() <= selection::kClassesLimit && utf8::valid(text) &&
         controls_only(text, [](unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; });
}

bool Annotation::valid() const {
  // Checks stop at the first failure. The tag is not compared with the element's here;
  // drop_unfit_annotation does that.
  return !file.empty() && selection::bounded(file, selection::kFileLimit) && location_text(location) &&
         annotation_tag(tag_name) && source_classes(classes);
}

std::optional<Annotation> read_annotation(const json::Value& value) {
  const auto m = struct_reader::read(value, kAnnotationMembers);
  if (!m) return std::nullopt;
  auto file = wire::string((*m)[0]);
  auto location = wire::string((*m)[1]);
  auto tag_name = wire::string((*m)[2]);
  auto classes = wire::string((*m)[3]);
  // A member of the wrong JSON kind fails the whole annotation. Its values are not checked until
  // valid().
  if (!file || !location || !tag_name || !classes) return std::nullopt;
  return Annotation{std::move(*file), std::move(*location), std::move(*tag_name), std::move(*classes)};
}

json::Value to_json(const Annotation& annotation) {
  return json::Object{{"file", annotation.file},
                      {"location", annotation.location},
                      {"tagName", annotation.tag_name},
                      {"classes", annotation.classes}};
}

}  // namespace draft

namespace selection {

namespace {

constexpr std::array<Member, 4> kBoundsMembers = {{{"x"}, {"y"}, {"width"}, {"height"}}};
constexpr std::array<Member, 3> kAccessibilityMembers = {{{"role"}, {"name"}, {"focusable"}}};
// The members flagged false are the ones read through wire::nullable below: inputType and
// accessibility here, and annotation in the observation.
constexpr std::array<Member, 7> kElementMembers = {
    {{"tagName"}, {"id"}, {"classes"}, {"width"}, {"height"}, {"inputType", false}, {"accessibility", false}}};
constexpr std::array<Member, 4> kObservationMembers = {{{"selector"}, {"bounds"}, {"element"}, {"annotation", false}}};
constexpr std::array<Member, 1> kArmMembers = {{{"documentId"}}};
constexpr std::array<Member, 2> kPickMembers = {{{"documentId"}, {"observation"}}};

// The only roles known_role admits; any other role makes the observation invalid.
constexpr std::array<std::string_view, 10> kRoles = {"button", "checkbox", "combobox", "heading", "image",
                                                      "link",   "listbox",  "radio",    "searchbox", "textbox"};

bool selector_text(std::string_view text) {
  if (text.empty() || text.size() > kSelectorLimit) return false;
  for (const char c : text) {
    const bool alnum = lower_letter(c) || (c >= 'A' && c <= 'Z') || digit(c);
    // Only ASCII letters, digits and " #()-.:>_" are allowed: "html > body:nth-of-type(2)" passes,
    // while a quote or a comma fails.
    if (!alnum && std::string_view(" #()-.:>_").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Written so that NaN fails every comparison.
bool position(double v) { return std::isfinite(v) && std::fabs(v) <= kPositionLimit; }
// 0.01 passes and 0.005 fails; +infinity fails the upper bound without an isfinite call.
bool size(double v) { return v >= kMinSize && v <= kSizeLimit; }

bool element_tag(std::string_view text) {
  // Lower-case letters and digits only, 1 to 64 bytes, so "DIV" fails.
  if (text.empty() || text.size() > kTagNameLimit) return false;
  for (const char c : text) {
    if (!lower_letter(c) && !digit(c)) return false;
  }
  return true;
}

bool input_type(std::string_view text) {
  // "password" is refused outright; "datetime-local" passes as lower-case letters and a hyphen.
  if (text.empty() || text.size() > kInputTypeLimit || text == "password") return false;
  for (const char c : text) {
    if (!lower_letter(c) && c != '-') return false;
  }
  return true;
}

bool known_role(std::string_view role) {
  for (const auto r : kRoles) {
    if (r == role) return true;
  }
  return false;
}

bool hexadecimal_id(std::string_view text) {
  // Checked byte by byte, in either case, with no dashes allowed.
  if (text.size() != kDocumentIdLength) return false;
  for (const char c : text) {
    if (!digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

}  // namespace

bool bounded(std::string_view text, std::size_t limit) {
  // The size is tested first, so an oversized text is never scanned. The lambda admits no control,
  // so even a TAB fails here.
  return text.size() <= limit && utf8::valid(text) && controls_only(text, [](unsigned char) { return false; });
}

std::optional<SelectionBounds> read_bounds(const json::Value& value) {
  const auto m = struct_reader::read(value, kBoundsMembers);
  if (!m) return std::nullopt;
  const auto x = wire::number((*m)[0]);
  const auto y = wire::number((*m)[1]);
  const auto width = wire::number((*m)[2]);
  const auto height = wire::number((*m)[3]);
  // All four numbers are read before any is tested; range checks wait for valid().
  if (!x || !y || !width || !height) return std::nullopt;
  return SelectionBounds{*x, *y, *width, *height};
}

std::optional<Accessibility> read_accessibility(const json::Value& value) {
  const auto m = struct_reader::read(value, kAccessibilityMembers);
  if (!m) return std::nullopt;
  auto role = wire::string((*m)[0]);
  auto name = wire::string((*m)[1]);
  const auto focusable = wire::boolean((*m)[2]);
  if (!role || !name || !focusable) return std::nullopt;
  return Accessibility{std::move(*role), std::move(*name), *focusable};
}

std::optional<ElementInfo> read_element(const json::Value& value) {
  const auto m = struct_reader::read(value, kElementMembers);
  if (!m) return std::nullopt;
  auto tag_name = wire::string((*m)[0]);
  auto id = wire::string((*m)[1]);
  auto classes = wire::string((*m)[2]);
  const auto width = wire::number((*m)[3]);
  const auto height = wire::number((*m)[4]);
  // wire::nullable gives an empty outer value when the member cannot be read, and otherwise the
  // optional field itself. So `type` failing and `*type` being empty mean different things.
  auto type = wire::nullable<std::string>((*m)[5], [](const json::Value* v) { return wire::string(v); });
  auto accessibility =
      wire::nullable<Accessibility>((*m)[6], [](const json::Value* v) { return read_accessibility(*v); });
  if (!tag_name || !id || !classes || !width || !height || !type || !accessibility) return std::nullopt;
  return ElementInfo{std::move(*tag_name), std::move(*id), std::move(*classes), *width, *height, std::move(*type),
                     std::move(*accessibility)};
}

// Gives callers outside this file the same selector rule that valid() applies.
bool valid_selector(std::string_view text) { return selector_text(text); }

std::optional<SelectionObservation> read_observation(const json::Value& value) {
  const auto m = struct_reader::read(value, kObservationMembers);
  if (!m) return std::nullopt;
  auto selector = wire::string((*m)[0]);
  // wire::member applies the nested reader to the member; a nested failure fails the whole
  // observation.
  const auto bounds = wire::member<SelectionBounds>((*m)[1], read_bounds);
  auto element = wire::member<ElementInfo>((*m)[2], read_element);
  auto annotation =
      wire::nullable<draft::Annotation>((*m)[3], [](const json::Value* v) { return draft::read_annotation(*v); });
  // An annotation that reads but breaks its rules survives this step; check_pick removes it later
  // instead of failing the pick.
  if (!selector || !bounds || !element || !annotation) return std::nullopt;
  return SelectionObservation{std::move(*selector), *bounds, std::move(*element), std::move(*annotation)};
}

std::optional<ArmReceipt> read_arm_receipt(const json::Value& value) {
  const auto m = struct_reader::read(value, kArmMembers);
  if (!m) return std::nullopt;
  auto document_id = wire::string((*m)[0]);
  if (!document_id) return std::nullopt;
  return ArmReceipt{std::move(*document_id)};
}

std::optional<PickReceipt> read_pick_receipt(const json::Value& value) {
  const auto m = struct_reader::read(value, kPickMembers);
  if (!m) return std::nullopt;
  auto document_id = wire::string((*m)[0]);
  auto observation = wire::member<SelectionObservation>((*m)[1], read_observation);
  if (!document_id || !observation) return std::nullopt;
  return PickReceipt{std::move(*document_id), std::move(*observation)};
}

bool SelectionObservation::valid() const {
  if (!selector_text(selector)) return false;
  if (!position(bounds.x) || !position(bounds.y) || !size(bounds.width) || !size(bounds.height)) return false;
  // Exact double equality with the element's own size: 120.5 against 120.5 passes, while 120.5
  // against 120.50001 fails.
  if (bounds.width != element.width || bounds.height != element.height) return false;
  if (!element_tag(element.tag_name)) return false;
  if (!bounded(element.id, kIdLimit) || !bounded(element.classes, kClassesLimit)) return false;
  // An input type fails on anything but an "input" element, and so does "password" or an
  // upper-case type.
  if (element.input_type && (element.tag_name != "input" || !input_type(*element.input_type))) return false;
  // An absent accessibility record passes; a present one needs a known role and a bounded name.
  if (element.accessibility &&
      (!known_role(element.accessibility->role) || !bounded(element.accessibility->name, kAccessibleNameLimit))) {
    return false;
  }
  return true;
}

void SelectionObservation::drop_unfit_annotation() {
  // A bad annotation is removed rather than failing the pick. For example, an annotation with tag
  // "button" on a "div" element is dropped, and the observation stays.
  if (annotation && (!annotation->valid() || annotation->tag_name != element.tag_name)) annotation.reset();
}

Result<std::string> check_arm(const json::Value& reply) {
  auto receipt = read_arm_receipt(reply);
  if (!receipt) return Failure(std::string(kArmUnreadable));
  // A reply of the wrong shape and a readable reply with a bad id get different sentences.
  if (!hexadecimal_id(receipt->document_id)) return Failure(std::string(kArmInvalid));
  return std::move(receipt->document_id);
}

Result<SelectionObservation> check_pick(const json::Value& reply, std::string_view document_id) {
  auto receipt = read_pick_receipt(reply);
  if (!receipt) return Failure(std::string(kPickUnreadable));
  // The document id is compared byte for byte, so an id armed in upper case must come back in
  // upper case. A mismatch and an invalid observation share kPickChanged.
  if (receipt->document_id != document_id || !receipt->observation.valid()) return Failure(std::string(kPickChanged));
  // This runs only after the observation has passed, so the annotation's tag is compared with an
  // element tag that has already been checked.
  receipt->observation.drop_unfit_annotation();
  return std::move(receipt->observation);
}

json::Value to_json(const SelectionObservation& observation) {
  const auto& e = observation.element;
  json::Object element{{"tagName", e.tag_name}, {"id", e.id}, {"classes", e.classes}, {"width", e.width},
                       {"height", e.height}};
  if (e.input_type) element["inputType"] = *e.input_type;
  element["accessibility"] = e.accessibility ? json::Value(json::Object{{"role", e.accessibility->role},
                                                                        {"name", e.accessibility->name},
                                                                        {"focusable", e.accessibility->focusable}})
                                             : json::Value(nullptr);
  const auto& b = observation.bounds;
  // The element object is moved in after its optional keys are set, so the keys above appear in
  // the output.
  json::Object out{{"selector", observation.selector},
                   {"bounds", json::Object{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}}},
                   {"element", std::move(element)}};
  if (observation.annotation) out["annotation"] = draft::to_json(*observation.annotation);
  return out;
}

}  // namespace selection
}  // namespace qm::frame
