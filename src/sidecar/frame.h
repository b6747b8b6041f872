#pragma once
// The length-framed protocol on the service's pipes. One frame is an eight-byte header (JSON length,
// binary length, both u32 little-endian), the message as JSON, then raw binary bytes:
//
//   | JSON length | binary length | JSON ... | binary ... |
//
// No magic, no padding, no checksum: the protocol version travels inside the message. Frames
// written by this side never carry binary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "contract/broker.h"
#include "qm/shell.h"
#include "support/result.h"

namespace qm::sidecar {

using contract::broker::BrokerMessage;

// Size of the fixed header.
inline constexpr std::size_t kFrameHeaderSize = 8;
// Largest JSON part of any frame (8 MiB).
inline constexpr std::uint32_t kMaxFrameJson = 8 * 1024 * 1024;
// Largest binary part of any frame (8 MiB).
inline constexpr std::uint32_t kMaxFrameBinary = 8 * 1024 * 1024;

// JSON size limits by kind of message, the same for reading and writing.
// Flow saves and stashes carry whole flow documents, as they came from the page (576 KiB).
inline constexpr std::size_t kFlowInvokeJsonLimit = QM_SHELL_FLOW_MESSAGE_LIMIT;
// Every other invoke, events and host-calls (256 KiB).
inline constexpr std::size_t kInvokeJsonLimit = QM_SHELL_MESSAGE_LIMIT;
// Replies and host-replies may carry large results (8 MiB).
inline constexpr std::size_t kReplyJsonLimit = 8 * 1024 * 1024;
// Cancels and project links hold one short text (4 KiB).
inline constexpr std::size_t kShortJsonLimit = 4096;

// One message on a pipe with its binary bytes (empty unless a successful reply carries some).
struct BrokerFrame {
  BrokerMessage message;
  std::vector<std::uint8_t> binary;
};

// The JSON size limit of the message's kind.
std::size_t json_limit(const BrokerMessage& message);

// The two lengths of a header.
struct FrameLengths {
  std::uint32_t json = 0;
  std::uint32_t binary = 0;
};
FrameLengths header_lengths(std::span<const std::uint8_t, kFrameHeaderSize> header);
// Whether both lengths lie within the frame limits (the JSON part is never empty).
bool lengths_allowed(FrameLengths lengths);

// Decodes one whole frame (header included) held in `buffer`. Fails with one of the broker
// sentences.
Result<BrokerFrame> decode_frame(std::span<const std::uint8_t> buffer);

// Reads exactly one frame from a blocking descriptor. A pipe error or an end of stream inside the
// frame fails with a text of its own; every other failure is one of the broker sentences. Lengths
// are checked before any body byte is read.
Result<BrokerFrame> read_frame(int fd);

// Reads frame after frame from a blocking descriptor through one buffer kept from frame to frame:
// a read takes in whatever the pipe holds (a whole small frame as a rule, or several), and frames
// of the usual size need no allocation of their own. Fails as `read_frame` does; an end of stream
// between two frames is "The service's output ended.", anywhere else "The service's output ended
// inside a frame.". Lengths are checked before the buffer is ever sized for a body, so it never
// holds more than one frame's limit (16 MiB + 8 bytes); a buffer grown past 1 MiB for a large
// frame is let go once that frame has been read.
class FrameStream {
 public:
  explicit FrameStream(int fd) : fd_(fd) {}

  // The next frame, or the failure that ends the stream.
  Result<BrokerFrame> next();

 private:
  // Reads until at least `wanted` bytes after `start_` are held.
  Result<void> fill(std::size_t wanted);

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
};

// The whole frame for a message to the service: checked, written as JSON, size-limited, with a
// binary length of 0. Fails with one of the broker sentences and builds nothing then.
Result<std::string> encode_frame(const BrokerMessage& message);

}  // namespace qm::sidecar
