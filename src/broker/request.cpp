#include "broker/request.h"

#include <array>

#include "support/wire.h"

namespace qm::broker {

std::optional<Request> read_request(std::string_view text) {
  auto value = json::read(text);
  if (!value) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kNames = {"command", "channel", "args", "direction"};
  // The array form has all four elements (the last may be null); the object form needs only the
  // command and the channel.
  const auto members = wire::structure(*value, kNames);
  if (!members) return std::nullopt;
  auto command = wire::string((*members)[0]);
  auto channel = wire::string((*members)[1]);
  if (!command || !channel) return std::nullopt;
  Request request{std::move(*command), std::move(*channel), {}, std::nullopt};
  if (const json::Value* args = (*members)[2]) {
    if (!args->is_array()) return std::nullopt;
    // Moved out of the parsed text rather than copied: the arguments can be large (a whole file),
    // and the slots point into `value`, which is dropped on return.
    request.args = std::move(const_cast<json::Value*>(args)->get_array());
  }
  if (const json::Value* direction = (*members)[3]; direction && !direction->is_null()) {
    request.direction = contract::channels::read_direction(*direction);
    if (!request.direction) return std::nullopt;
  }
  return request;
}

}  // namespace qm::broker
