#pragma once
// One message of the shell page as the native bridge hands it on.
#include <optional>
#include <string>
#include <string_view>

#include "contract/channels.h"
#include "support/json.h"

namespace qm::broker {

struct Request {
  std::string command;  // kept as sent: an unknown command is refused when it is routed
  std::string channel;
  json::Array args;
  std::optional<contract::channels::ChannelDirection> direction;
};

// The object form {command, channel, args?, direction?} or the array form of exactly four
// elements in that order; nothing trimmed, unknown or repeated keys refused.
std::optional<Request> read_request(std::string_view text);

}  // namespace qm::broker
