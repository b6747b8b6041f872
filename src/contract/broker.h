#pragma once
// The envelope of every message between the native side and the local Desktop service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contract/broker_result.h"
#include "contract/caller.h"
#include "support/json.h"

namespace qm::contract::broker {

inline constexpr std::uint8_t kProtocolVersion = 1;

struct BrokerMessage {
  struct Invoke {
    std::uint8_t version = kProtocolVersion;
    std::string id;
    std::string channel;
    json::Array args;
    caller::HostCaller caller;
  };
  struct Reply {
    std::uint8_t version = kProtocolVersion;
    std::string id;
    BrokerResult result;
  };
  struct Event {
    std::uint8_t version = kProtocolVersion;
    std::string channel;
    json::Array args;
  };
  struct HostCall {
    std::uint8_t version = kProtocolVersion;
    std::string id;
    std::string channel;
    json::Array args;
  };
  struct HostReply {
    std::uint8_t version = kProtocolVersion;
    std::string id;
    BrokerResult result;
  };
  struct Cancel {
    std::uint8_t version = kProtocolVersion;
    std::string id;
  };
  struct ProjectLink {
    std::uint8_t version = kProtocolVersion;
    std::string url;
  };
  std::variant<Invoke, Reply, Event, HostCall, HostReply, Cancel, ProjectLink> kind;
};

// Reads one message from the JSON text of one frame; none when it does not read.
std::optional<BrokerMessage> read_message(std::string_view text);
// Compact JSON in the object form, members in declaration order.
std::string write_message(const BrokerMessage& message);
// The same text appended to `out`, so that a frame can be written behind its header in one buffer.
void write_message_to(std::string& out, const BrokerMessage& message);
// Every rule of the message's kind.
bool valid_message(const BrokerMessage& message);

// The fixed sentences of the service protocol.
class BrokerError {
 public:
  static const BrokerError kInvalidFrameLength;      // "Invalid broker frame length."
  static const BrokerError kIncompleteFrame;         // "Incomplete or trailing broker frame bytes."
  static const BrokerError kInvalidJson;             // "Invalid broker JSON message."
  static const BrokerError kInvalidMessage;          // "Invalid broker message."
  static const BrokerError kJsonTooLarge;            // "Broker message exceeds its JSON size limit."
  static const BrokerError kInvalidBinaryPayload;    // "Invalid broker binary payload."

  constexpr const char* sentence() const { return sentence_; }
  bool operator==(const BrokerError& other) const { return sentence_ == other.sentence_; }

 private:
  constexpr explicit BrokerError(const char* sentence) : sentence_(sentence) {}
  const char* sentence_;
};

}  // namespace qm::contract::broker
