#include "frame/fullscreen/fullscreen.h"

namespace qm::frame::fullscreen {

bool Fullscreen::owns_frame() const {
  return state_.with([](const std::optional<Session>& s) { return s.has_value(); }).value_or(false);
}

bool Fullscreen::owns_view(std::string_view label) const {
  return state_.with([&](const std::optional<Session>& s) { return s && s->owner.label == label; }).value_or(false);
}

std::optional<Owner> Fullscreen::owner() const {
  return state_.with([](const std::optional<Session>& s) { return s ? std::optional(s->owner) : std::nullopt; })
      .value_or(std::nullopt);
}

std::optional<std::uint64_t> Fullscreen::lease() const {
  return state_.with([](const std::optional<Session>& s) { return s ? std::optional(s->lease) : std::nullopt; })
      .value_or(std::nullopt);
}

}  // namespace qm::frame::fullscreen
