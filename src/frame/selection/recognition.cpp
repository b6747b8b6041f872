/*
 * Reads the script's report about the island around a highlighted pick into a viewport, a
 * hydration record and an optional marker, then checks the values. Reading checks only shape and
 * JSON kinds, with numbers read as 16-bit unsigned integers. Observation::valid then applies the
 * ranges and word lists in the order viewport, hydration, marker, stopping at the first failure.
 */
#include "frame/selection/recognition.h"

#include <array>
#include <string_view>
#include <utility>

#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame::recognition {

namespace {

using struct_reader::Member;

constexpr std::array<Member, 2> kViewportMembers = {{{"width"}, {"height"}}};
constexpr std::array<Member, 2> kHydrationMembers = {{{"status"}, {"directive"}}};
constexpr std::array<Member, 3> kMarkerMembers = {{{"token"}, {"occurrence"}, {"instances"}}};
// marker is flagged false and read through wire::nullable, so an observation may carry none.
constexpr std::array<Member, 3> kObservationMembers = {{{"viewport"}, {"hydration"}, {"marker", false}}};

// These are narrower than what 16 bits can hold, so valid() enforces them after reading.
constexpr std::uint16_t kViewportLimit = 16384;
constexpr std::uint16_t kInstancesLimit = 8192;
constexpr std::size_t kTokenLimit = 4096;
constexpr std::array<std::string_view, 5> kDirectives = {"load", "idle", "visible", "media", "only"};

std::optional<Viewport> read_viewport(const json::Value& value) {
  const auto m = struct_reader::read(value, kViewportMembers);
  if (!m) return std::nullopt;
  const auto width = wire::unsigned_int<std::uint16_t>((*m)[0]);
  const auto height = wire::unsigned_int<std::uint16_t>((*m)[1]);
  if (!width || !height) return std::nullopt;
  return Viewport{*width, *height};
}

std::optional<Hydration> read_hydration(const json::Value& value) {
  const auto m = struct_reader::read(value, kHydrationMembers);
  if (!m) return std::nullopt;
  auto status = wire::string((*m)[0]);
  auto directive = wire::string((*m)[1]);
  if (!status || !directive) return std::nullopt;
  return Hydration{std::move(*status), std::move(*directive)};
}

std::optional<Marker> read_marker(const json::Value& value) {
  const auto m = struct_reader::read(value, kMarkerMembers);
  if (!m) return std::nullopt;
  auto token = wire::string((*m)[0]);
  const auto occurrence = wire::unsigned_int<std::uint16_t>((*m)[1]);
  const auto instances = wire::unsigned_int<std::uint16_t>((*m)[2]);
  if (!token || !occurrence || !instances) return std::nullopt;
  return Marker{std::move(*token), *occurrence, *instances};
}

bool base64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

bool valid_marker(const Marker& marker) {
  // The zero-based occurrence must lie below the instance count: occurrence 2 of 3 passes and 3 of
  // 3 fails. An instance count of 0 always fails, since occurrence cannot be negative.
  if (marker.occurrence >= marker.instances || marker.instances > kInstancesLimit) return false;
  // The length is checked before any byte is scanned.
  if (marker.token.empty() || marker.token.size() > kTokenLimit) return false;
  for (const char c : marker.token) {
    if (!base64_char(c)) return false;
  }
  return true;
}

}  // namespace

bool Observation::valid(const Observation& o) {
  // Each side must be 1 to 16384; a 0 reads as a 16-bit value but fails here.
  if (o.viewport.width < 1 || o.viewport.width > kViewportLimit) return false;
  if (o.viewport.height < 1 || o.viewport.height > kViewportLimit) return false;
  // Compared exactly, so "Ready" fails.
  if (o.hydration.status != "ready" && o.hydration.status != "pending") return false;
  bool directive = false;
  // The directive must equal one of the five names exactly.
  for (const auto name : kDirectives) directive = directive || o.hydration.directive == name;
  if (!directive) return false;
  // A missing marker passes; a present one must pass valid_marker.
  return !o.marker || valid_marker(*o.marker);
}

std::optional<Observation> read_observation(const json::Value& value) {
  const auto m = struct_reader::read(value, kObservationMembers);
  if (!m) return std::nullopt;
  const auto viewport = wire::member<Viewport>((*m)[0], read_viewport);
  auto hydration = wire::member<Hydration>((*m)[1], read_hydration);
  auto marker = wire::nullable<Marker>((*m)[2], [](const json::Value* v) { return read_marker(*v); });
  if (!viewport || !hydration || !marker) return std::nullopt;
  return Observation{*viewport, std::move(*hydration), std::move(*marker)};
}

}  // namespace qm::frame::recognition
