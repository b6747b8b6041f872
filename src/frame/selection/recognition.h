#pragma once
// What the selection script says about the hydrated Astro island around a highlighted pick: the
// viewport, how the island hydrates and (when the page holds one) the innermost component-call
// marker pair around it. Read strictly: each record from an object with exactly its keys or an
// array of all its members; `valid` then checks the values in a fixed order.
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace qm::frame::recognition {

struct Viewport {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct Hydration {
  std::string status;
  std::string directive;
};

struct Marker {
  std::string token;
  std::uint16_t occurrence = 0;
  std::uint16_t instances = 0;
};

struct Observation {
  Viewport viewport;
  Hydration hydration;
  std::optional<Marker> marker;

  static bool valid(const Observation& observation);
};

std::optional<Observation> read_observation(const json::Value& value);

}  // namespace qm::frame::recognition
