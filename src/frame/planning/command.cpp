/*
 * Reads one board Play host-call into a command. `parse` first requires args[0] to be a command
 * id, then hands the arguments to the reader for the channel; each reader answers with one of the
 * header's sentences on failure. Bounds are converted back to JSON and run through the placement
 * reader and resolver, so a board rectangle gets the same checks as a placement argument. Element
 * paths are read as bounded lists of locators and written back as objects for the page script.
 */
#include "frame/planning/command.h"

#include <array>
#include <utility>

#include "frame/runtime.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame::command {

namespace {

// Positions match the indices read_bounds uses.
constexpr std::array<struct_reader::Member, 4> kBoundsMembers = {{
    {"x", true},
    {"y", true},
    {"width", true},
    {"height", true},
}};

constexpr std::array<struct_reader::Member, 2> kLocatorMembers = {{
    {"tag", true},
    {"index", true},
}};

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A tag is one to 64 bytes, a lower-case letter followed by lower-case letters or digits: "h1"
// passes, "H1" and "1h" fail.
bool is_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes || !lower_letter(tag.front())) return false;
  for (const char c : tag.substr(1)) {
    if (!lower_letter(c) && !digit(c)) return false;
  }
  return true;
}

std::optional<Locator> read_locator(const json::Value& value) {
  const auto m = struct_reader::read(value, kLocatorMembers);
  if (!m) return std::nullopt;
  auto tag = wire::string((*m)[0]);
  const auto index = wire::unsigned_int<std::uint32_t>((*m)[1]);
  // Indexes are counted from 1, so 0 is refused, as is anything above kMaxIndex.
  if (!tag || !index || !is_tag(*tag) || *index < 1 || *index > kMaxIndex) return std::nullopt;
  return Locator{std::move(*tag), *index};
}

Failure refused(std::string_view sentence) { return fail(std::string(sentence)); }

Result<Action> open(const json::Array& args) {
  // Exactly [id, url]; a URL runtime::loopback rejects, or one carrying a query or fragment, is
  // not the owned preview.
  if (args.size() != 2 || !args[1].is_string()) return refused(kUnavailable);
  auto url = runtime::loopback(args[1].get_string());
  if (!url || url->query || url->fragment) return refused(kOwnedPreview);
  return Action{Action::Open{std::move(*url)}};
}

Result<Action> bounds(const json::Array& args) {
  if (args.size() != 2) return refused(kUnavailable);
  // Null is a valid command that hides the preview.
  if (args[1].is_null()) return Action{Action::Bounds{}};
  const auto read = read_bounds(args[1]);
  if (!read) return refused(kInvalidBounds);
  return Action{Action::Bounds{*read}};
}

Result<Action> target(const json::Array& args) {
  if (args.size() != 3 || !args[1].is_string()) return refused(kUnavailable);
  const std::string_view operation = args[1].get_string();
  // "reveal" needs a path, while "activity" also takes null to remove the held mark.
  if (operation == "reveal") {
    auto path = locator(args[2]);
    if (!path) return refused(path.error());
    return Action{Action::Reveal{std::move(*path)}};
  }
  if (operation == "activity") {
    if (args[2].is_null()) return Action{Action::Activity{}};
    auto path = locator(args[2]);
    if (!path) return refused(path.error());
    return Action{Action::Activity{std::move(*path)}};
  }
  return refused(kUnavailable);
}

}  // namespace

json::Value Bounds::write() const {
  return json::Object{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

Result<std::optional<Placement>> Bounds::placement(double layout_width, double layout_height) const {
  // An empty rectangle hides the preview and is returned before any check, so its position is
  // never tested.
  if (width == 0 || height == 0) return std::optional<Placement>{};
  // The round trip through write() yields an object with no "inline" member, so the request never
  // has a crop; resolve with Play open then allows left 0 and top 64, e.g. on a 1000 x 700 layout
  // y 64 passes and y 63 fails.
  const auto request = placement::read(write());
  if (!request) return fail(request.error());
  // A board preview is always placed as Play is: anywhere in the workspace below the header.
  auto resolved = placement::resolve(*request, true, layout_width, layout_height);
  if (!resolved) return fail(resolved.error());
  return std::optional<Placement>(*resolved);
}

std::optional<Bounds> read_bounds(const json::Value& value) {
  const auto m = struct_reader::read(value, kBoundsMembers);
  if (!m) return std::nullopt;
  const auto x = wire::signed_int<std::int32_t>((*m)[0]);
  const auto y = wire::signed_int<std::int32_t>((*m)[1]);
  const auto width = wire::unsigned_int<std::uint32_t>((*m)[2]);
  const auto height = wire::unsigned_int<std::uint32_t>((*m)[3]);
  if (!x || !y || !width || !height) return std::nullopt;
  return Bounds{*x, *y, *width, *height};
}

Result<Path> locator(const json::Value& value) {
  // The length is checked before any element is read, so a 129-step array is refused without
  // reading its steps.
  if (!value.is_array() || value.get_array().size() > kMaxPathSteps) return refused(kChooseElement);
  auto path = wire::list<Locator>(&value, read_locator);
  if (!path) return refused(kChooseElement);
  return std::move(*path);
}

json::Value write_path(const Path& path) {
  json::Array out;
  out.reserve(path.size());
  for (const Locator& step : path) out.push_back(json::Object{{"tag", step.tag}, {"index", step.index}});
  return out;
}

bool is_command_id(std::string_view text) {
  // Example: "3f2b8c1e-0a4d-4c9e-9b7a-1d2e3f4a5b6c" passes; an upper-case "A" anywhere, or a "c"
  // at index 19, fails.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-'
                    : i == 14                                   ? c == '4'
                    : i == 19 ? (c == '8' || c == '9' || c == 'a' || c == 'b')
                              : lower_hex(c);
    if (!ok) return false;
  }
  return true;
}

Result<Command> parse(std::string_view channel, const json::Array& args) {
  if (args.empty() || !args[0].is_string() || !is_command_id(args[0].get_string())) return refused(kReopen);
  // Starting as kUnavailable covers an unknown channel and a close call with extra arguments,
  // which leave it unchanged.
  Result<Action> action = refused(kUnavailable);
  if (channel == kOpen) {
    action = open(args);
  } else if (channel == kClose) {
    if (args.size() == 1) action = Action{Action::Close{}};
  } else if (channel == kBoundsChannel) {
    action = bounds(args);
  } else if (channel == kTarget) {
    action = target(args);
  }
  if (!action) return fail(std::move(action.error()));
  return Command{std::string(args[0].get_string()), std::move(*action)};
}

}  // namespace qm::frame::command
