#include "sidecar/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <string_view>
#include <type_traits>
#include <variant>

#include <unistd.h>

namespace qm::sidecar {

namespace {

using contract::broker::BrokerError;
using contract::broker::BrokerResult;

Failure broker_failure(const BrokerError& error) { return fail(error.sentence()); }

std::uint32_t load_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store_u32le(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Only a successful reply or host-reply may carry binary bytes beside its JSON.
bool may_carry_binary(const BrokerMessage& message) {
  const BrokerResult* result = nullptr;
  if (const auto* reply = std::get_if<BrokerMessage::Reply>(&message.kind)) result = &reply->result;
  if (const auto* host_reply = std::get_if<BrokerMessage::HostReply>(&message.kind)) result = &host_reply->result;
  if (result == nullptr) return false;
  const auto* success = std::get_if<BrokerResult::Success>(&result->shape);
  return success != nullptr && success->ok;
}

// Reads exactly `size` bytes. The texts of these failures never leave the reader.
Result<void> read_exact(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail(done == 0 && size == kFrameHeaderSize ? "The service's output ended."
                                                        : "The service's output ended inside a frame.");
    } else if (errno != EINTR) {
      return fail(std::system_category().message(errno));
    }
  }
  return {};
}

// What one read asks for while the buffer holds no larger frame (64 KiB, a pipe's usual capacity).
constexpr std::size_t kReadSize = 64 * 1024;
// A buffer grown past this for one large frame is let go once the frame is read (1 MiB).
constexpr std::size_t kKeptBuffer = 1024 * 1024;

// Room for the JSON text of a message beside the text of its arguments (128 bytes).
constexpr std::size_t kFirstJsonRoom = 128;

// The bytes of the string arguments at the top of a message's arguments, where the bulk of a large
// message lies (a file's content, a Base64 image): the frame's buffer is sized for them at once
// rather than doubled its way there, copying the text each time.
std::size_t args_bytes(const BrokerMessage& message) {
  const json::Array* args = nullptr;
  if (const auto* invoke = std::get_if<BrokerMessage::Invoke>(&message.kind)) args = &invoke->args;
  if (const auto* event = std::get_if<BrokerMessage::Event>(&message.kind)) args = &event->args;
  if (const auto* call = std::get_if<BrokerMessage::HostCall>(&message.kind)) args = &call->args;
  if (args == nullptr) return 0;
  std::size_t bytes = 0;
  for (const json::Value& arg : *args) {
    if (arg.is_string()) bytes += arg.get_string().size() + 3;  // quotes and comma
  }
  return bytes;
}

}  // namespace

std::size_t json_limit(const BrokerMessage& message) {
  return std::visit(
      [](const auto& m) -> std::size_t {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, BrokerMessage::Invoke>) {
          // Whole-name comparison: a channel that merely begins with these names gets the usual limit.
          return m.channel == "desktop:flows:save" || m.channel == "desktop:flows:stash" ? kFlowInvokeJsonLimit
                                                                                      : kInvokeJsonLimit;
        } else if constexpr (std::is_same_v<T, BrokerMessage::Event> || std::is_same_v<T, BrokerMessage::HostCall>) {
          return kInvokeJsonLimit;
        } else if constexpr (std::is_same_v<T, BrokerMessage::Reply> || std::is_same_v<T, BrokerMessage::HostReply>) {
          return kReplyJsonLimit;
        } else {
          return kShortJsonLimit;
        }
      },
      message.kind);
}

FrameLengths header_lengths(std::span<const std::uint8_t, kFrameHeaderSize> header) {
  return {load_u32le(header.data()), load_u32le(header.data() + 4)};
}

bool lengths_allowed(FrameLengths lengths) {
  return lengths.json >= 1 && lengths.json <= kMaxFrameJson && lengths.binary <= kMaxFrameBinary;
}

Result<BrokerFrame> decode_frame(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kFrameHeaderSize) return broker_failure(BrokerError::kIncompleteFrame);
  const FrameLengths lengths = header_lengths(buffer.first<kFrameHeaderSize>());
  if (!lengths_allowed(lengths)) return broker_failure(BrokerError::kInvalidFrameLength);
  if (buffer.size() != kFrameHeaderSize + std::size_t{lengths.json} + std::size_t{lengths.binary}) {
    return broker_failure(BrokerError::kIncompleteFrame);
  }
  const std::string_view json(reinterpret_cast<const char*>(buffer.data() + kFrameHeaderSize), lengths.json);
  auto message = contract::broker::read_message(json);
  if (!message) return broker_failure(BrokerError::kInvalidJson);
  if (!contract::broker::valid_message(*message)) return broker_failure(BrokerError::kInvalidMessage);
  if (lengths.json > json_limit(*message)) return broker_failure(BrokerError::kJsonTooLarge);
  if (lengths.binary > 0 && !may_carry_binary(*message)) return broker_failure(BrokerError::kInvalidBinaryPayload);
  const auto binary = buffer.subspan(kFrameHeaderSize + lengths.json);
  return BrokerFrame{std::move(*message), std::vector<std::uint8_t>(binary.begin(), binary.end())};
}

Result<BrokerFrame> read_frame(int fd) {
  std::uint8_t header[kFrameHeaderSize];
  if (auto r = read_exact(fd, header, sizeof header); !r) return fail(r.error());
  const FrameLengths lengths = header_lengths(std::span<const std::uint8_t, kFrameHeaderSize>(header));
  // Checked before any body byte is read, so one frame never needs more than 16 MiB + 8 bytes.
  if (!lengths_allowed(lengths)) return broker_failure(BrokerError::kInvalidFrameLength);
  std::vector<std::uint8_t> buffer(kFrameHeaderSize + std::size_t{lengths.json} + std::size_t{lengths.binary});
  std::memcpy(buffer.data(), header, sizeof header);
  if (auto r = read_exact(fd, buffer.data() + kFrameHeaderSize, buffer.size() - kFrameHeaderSize); !r) {
    return fail(r.error());
  }
  return decode_frame(buffer);
}

Result<void> FrameStream::fill(std::size_t wanted) {
  if (end_ - start_ >= wanted) return {};
  if (buffer_.size() - start_ < wanted) {
    // Room is made at the front: only the bytes of the frame under way are moved.
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() < wanted) buffer_.resize(std::max(wanted, kReadSize));
  }
  while (end_ - start_ < wanted) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail(end_ == start_ ? "The service's output ended." : "The service's output ended inside a frame.");
    } else if (errno != EINTR) {
      return fail(std::system_category().message(errno));
    }
  }
  return {};
}

Result<BrokerFrame> FrameStream::next() {
  if (auto r = fill(kFrameHeaderSize); !r) return fail(r.error());
  const FrameLengths lengths = header_lengths(std::span<const std::uint8_t, kFrameHeaderSize>(buffer_.data() + start_,
                                                                                              kFrameHeaderSize));
  if (!lengths_allowed(lengths)) return broker_failure(BrokerError::kInvalidFrameLength);
  const std::size_t whole = kFrameHeaderSize + std::size_t{lengths.json} + std::size_t{lengths.binary};
  if (auto r = fill(whole); !r) return fail(r.error());
  auto frame = decode_frame(std::span<const std::uint8_t>(buffer_.data() + start_, whole));
  start_ += whole;
  if (start_ == end_) {
    start_ = end_ = 0;
    if (buffer_.size() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer_);
  }
  return frame;
}

Result<std::string> encode_frame(const BrokerMessage& message) {
  if (!contract::broker::valid_message(message)) return broker_failure(BrokerError::kInvalidMessage);
  // The JSON is written straight behind room for the header, in the one buffer that becomes the
  // frame: a large message is neither copied nor moved to make room in front of it.
  std::string frame;
  frame.reserve(kFrameHeaderSize + kFirstJsonRoom + args_bytes(message));
  frame.append(kFrameHeaderSize, '\0');
  try {
    contract::broker::write_message_to(frame, message);
  } catch (const std::exception&) {
    return broker_failure(BrokerError::kInvalidJson);
  }
  const std::size_t json_length = frame.size() - kFrameHeaderSize;
  if (json_length > json_limit(message)) return broker_failure(BrokerError::kJsonTooLarge);
  // Bytes 4..7 stay zero: this side never sends binary bytes.
  store_u32le(frame.data(), static_cast<std::uint32_t>(json_length));
  return frame;
}

}  // namespace qm::sidecar
