/*
 * Exercises the sidecar's length-prefixed framing: an 8-byte header of two little-endian 32-bit
 * lengths (JSON, then binary), followed by the JSON text and then the binary bytes. decode_frame
 * is checked on whole buffers against a table whose expected failure sentences fix the order in
 * which its checks apply. read_frame and FrameStream are checked over real pipes, including how a
 * stream ends and how its bytes are chunked. encode_frame is checked by decoding its own output,
 * and json_limit pins the per-kind and per-channel JSON size limits. The helpers build headers by
 * hand so that a header can disagree with what follows it.
 */
#include "sidecar/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "contract/caller.h"
#include "support/fd.h"

namespace qm::sidecar {
namespace {

using contract::broker::BrokerError;
using contract::broker::BrokerResult;

// Writes each length least-significant byte first, so a json_length of 300 becomes 0x2C, 0x01, 0,
// 0. The lengths are taken as given rather than measured from body, which lets a test declare
// lengths that the body does not match.
std::vector<std::uint8_t> frame_bytes(std::uint32_t json_length, std::uint32_t binary_length, const std::string& body) {
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(json_length >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(binary_length >> (8 * i));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A frame whose JSON is `json` padded with spaces to `json_length` bytes, followed by `binary` bytes.
std::vector<std::uint8_t> frame(const std::string& json, std::size_t json_length = 0, std::size_t binary = 0) {
  std::string body = json;
  // Padding with spaces keeps the JSON valid, since trailing whitespace is allowed. A json_length
  // at or below the JSON's own size, including the default 0, leaves the text unpadded.
  if (json_length > body.size()) body.append(json_length - body.size(), ' ');
  // The JSON length is measured after padding but before the binary bytes are appended, so
  // frame(kEvent, 262144) declares exactly 262144 JSON bytes.
  const auto length = static_cast<std::uint32_t>(body.size());
  // Every binary byte is 0x07, which the read tests check for.
  body.append(binary, '\x07');
  return frame_bytes(length, static_cast<std::uint32_t>(binary), body);
}

// The channel varies while everything else stays fixed, so the limit cases differ only in the
// channel name. arg is inserted into a JSON string without escaping.
std::string invoke_json(const std::string& channel, const std::string& arg = "") {
  return R"({"kind":"invoke","version":1,"id":"r-1","channel":")" + channel + R"(","args":[")" + arg +
         R"("],"caller":{"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"}})";
}

// One well-formed message of each kind; the read tests tell them apart by which variant
// alternative they decode to.
constexpr const char* kSuccessReply = R"({"kind":"reply","version":1,"id":"r-1","result":{"ok":true,"value":[1]}})";
constexpr const char* kFailureReply = R"({"kind":"reply","version":1,"id":"r-1","result":{"ok":false,"error":"No."}})";
constexpr const char* kEvent = R"({"kind":"event","version":1,"channel":"desktop:state-changed","args":[]})";
constexpr const char* kHostCall = R"({"kind":"host-call","version":1,"id":"h-1","channel":"native:hide-preview","args":[]})";
constexpr const char* kHostReply = R"({"kind":"host-reply","version":1,"id":"h-1","result":{"ok":true,"value":null}})";
constexpr const char* kCancel = R"({"kind":"cancel","version":1,"id":"r-1"})";

// failure is the exact error sentence expected, compared as text.
struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* failure;  // nullptr: decodes
};

// Each case passes every check before the one it targets. For example, the version-2 event padded
// to 300 KiB still fails as kInvalidMessage rather than kJsonTooLarge, so message validity is
// judged before the size limit.
TEST(FrameDecode, AppliesEveryCheckInOrder) {
  const std::string invalid_event = R"({"kind":"event","version":2,"channel":"x","args":[]})";
  // Limits depend on the kind: 262144 bytes for an event or host-call, 4096 for a cancel, 589824
  // for an invoke on desktop:flows:save or desktop:flows:stash, and 262144 for any other invoke.
  // "At its limit" pads to exactly the limit and "over" adds one byte. Only successful replies and
  // host-replies may carry binary bytes.
  const DecodeCase cases[] = {
      {"success reply with binary bytes", frame(kSuccessReply, 0, 10), nullptr},
      {"host-reply success with binary bytes", frame(kHostReply, 0, 3), nullptr},
      {"JSON length 0", frame_bytes(0, 0, ""), BrokerError::kInvalidFrameLength.sentence()},
      {"spaces tabs and line ends inside the length", frame(std::string(kEvent) + " \t\r\n"), nullptr},
      {"a letter after the JSON", frame(std::string(kEvent) + " x"), BrokerError::kInvalidJson.sentence()},
      {"not a message", frame("{}"), BrokerError::kInvalidJson.sentence()},
      {"not UTF-8", frame("{\"kind\":\"cancel\",\"version\":1,\"id\":\"\xff\"}"), BrokerError::kInvalidJson.sentence()},
      {"version 2", frame(invalid_event), BrokerError::kInvalidMessage.sentence()},
      {"invalid and over its limit", frame(invalid_event, 300 * 1024), BrokerError::kInvalidMessage.sentence()},
      {"event at its limit", frame(kEvent, 262144), nullptr},
      {"event over its limit", frame(kEvent, 262145), BrokerError::kJsonTooLarge.sentence()},
      {"host-call over its limit", frame(kHostCall, 262145), BrokerError::kJsonTooLarge.sentence()},
      {"cancel at its limit", frame(kCancel, 4096), nullptr},
      {"cancel over its limit", frame(kCancel, 4097), BrokerError::kJsonTooLarge.sentence()},
      {"flow save at its limit", frame(invoke_json("desktop:flows:save"), 589824), nullptr},
      {"flow stash over its limit", frame(invoke_json("desktop:flows:stash"), 589825),
       BrokerError::kJsonTooLarge.sentence()},
      {"longer name than flow save", frame(invoke_json("desktop:flows:saves"), 262145),
       BrokerError::kJsonTooLarge.sentence()},
      {"other invoke at its limit", frame(invoke_json("desktop:flows:saves"), 262144), nullptr},
      {"failure reply with binary bytes", frame(kFailureReply, 0, 1), BrokerError::kInvalidBinaryPayload.sentence()},
      {"event with one binary byte", frame(kEvent, 0, 1), BrokerError::kInvalidBinaryPayload.sentence()},
      {"host-call with one binary byte", frame(kHostCall, 0, 1), BrokerError::kInvalidBinaryPayload.sentence()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_frame(c.bytes);
    if (c.failure == nullptr) {
      // On an unexpected refusal, the printed sentence shows which check refused the frame.
      EXPECT_TRUE(decoded.has_value()) << decoded.error();
    } else {
      // ASSERT returns from the test here, so error() is never read from a value that decoded
      // successfully.
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.failure);
    }
  }
}

TEST(FrameDecode, KeepsTheBinaryBytesOfASuccessfulReply) {
  std::string body = kSuccessReply;
  const auto json_length = static_cast<std::uint32_t>(body.size());
  // The explicit length of 10 keeps the leading NUL byte, which a C-string constructor would stop
  // at.
  body += std::string("\0\1\2\3\4\5\6\7\x08\x09", 10);
  // The header declares exactly the JSON's length, so the ten bytes after it form the binary part.
  const auto decoded = decode_frame(frame_bytes(json_length, 10, body));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->binary, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto* reply = std::get_if<BrokerMessage::Reply>(&decoded->message.kind);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->id, "r-1");
}

TEST(FrameDecode, RefusesABufferThatDisagreesWithItsHeader) {
  auto longer = frame(kCancel);
  longer.push_back(' ');
  auto shorter = frame(kCancel);
  shorter.pop_back();
  // One byte too many, one too few, and a buffer shorter than the header itself all fail as
  // kIncompleteFrame. The buffer size must therefore equal 8 + json_length + binary_length
  // exactly.
  for (const auto& bytes : {longer, shorter, std::vector<std::uint8_t>{1, 0, 0}}) {
    const auto decoded = decode_frame(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), BrokerError::kIncompleteFrame.sentence());
  }
}

// --- reading from a pipe ---

struct Pipe {
  // Resetting write_end is how a test gives the reader end of stream.
  Fd read_end, write_end;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = Fd(ends[0]);
    write_end = Fd(ends[1]);
  }
  // Loops because write may accept fewer bytes than asked. A pipe buffers only a limited amount,
  // so putting more than that blocks until a reader drains it; this is why the large-frame tests
  // write from another thread.
  void put(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write_end.get(), bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
};

// Used to show that a stream cut short inside a frame reports a pipe failure rather than one of
// these six framing sentences.
bool is_broker_sentence(const std::string& text) {
  for (const auto* e : {&BrokerError::kInvalidFrameLength, &BrokerError::kIncompleteFrame, &BrokerError::kInvalidJson,
                        &BrokerError::kInvalidMessage, &BrokerError::kJsonTooLarge,
                        &BrokerError::kInvalidBinaryPayload}) {
    if (text == e->sentence()) return true;
  }
  return false;
}

TEST(FrameRead, RefusesLengthsBeforeReadingAnyBodyByte) {
  // Each header is refused from its 8 bytes alone: a JSON length of 0, or either length one past
  // 8388608, or the largest 32-bit value.
  const std::pair<std::uint32_t, std::uint32_t> headers[] = {{0, 0}, {8388609, 0}, {1, 8388609}, {0xFFFFFFFF, 0}};
  for (const auto& [json_length, binary_length] : headers) {
    SCOPED_TRACE(json_length);
    Pipe pipe;
    pipe.put(frame_bytes(json_length, binary_length, "rest"));
    const auto read = read_frame(pipe.read_end.get());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), BrokerError::kInvalidFrameLength.sentence());
    // The four bytes written after the header must still be in the pipe, which proves read_frame
    // consumed nothing beyond the header.
    char rest[4];
    ASSERT_EQ(::read(pipe.read_end.get(), rest, sizeof rest), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");
  }
}

TEST(FrameRead, ReadsTheLargestFrameWhole) {
  // 8 MiB of JSON (a reply, padded with spaces) and 8 MiB of binary bytes: both limits exactly.
  const auto bytes = frame(kSuccessReply, 8388608, 8388608);
  Pipe pipe;
  // The 16 MiB frame is far more than a pipe buffers, so it is written concurrently while
  // read_frame drains the other end.
  std::thread writer([&] {
    pipe.put(bytes);
    pipe.write_end.reset();
  });
  const auto read = read_frame(pipe.read_end.get());
  writer.join();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->binary.size(), 8388608u);
  // frame() fills the binary part with 0x07.
  EXPECT_EQ(read->binary.front(), 7);
}

TEST(FrameRead, EndOfStreamInsideAFrameIsAPipeFailure) {
  const auto whole = frame(kEvent);
  // Cuts at 0 bytes (nothing at all), at 5 (inside the header) and at half the frame (inside the
  // body). Nothing in the frame was malformed, only missing, so the error must not be a framing
  // sentence.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, whole.size() / 2}) {
    SCOPED_TRACE(cut);
    Pipe pipe;
    pipe.put(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    // Closing the write end gives read_frame end of stream instead of leaving it blocked.
    pipe.write_end.reset();
    const auto read = read_frame(pipe.read_end.get());
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(is_broker_sentence(read.error())) << read.error();
  }
}

TEST(FrameRead, ReadsFramesBackToBack) {
  Pipe pipe;
  auto bytes = frame(kEvent);
  const auto second = frame(kCancel);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // Both frames go in with one write. The second read must start exactly where the first frame
  // ended, so read_frame must not consume bytes past its own frame.
  pipe.put(bytes);
  const auto first = read_frame(pipe.read_end.get());
  const auto next = read_frame(pipe.read_end.get());
  ASSERT_TRUE(first.has_value() && next.has_value());
  EXPECT_TRUE(std::holds_alternative<BrokerMessage::Event>(first->message.kind));
  EXPECT_TRUE(std::holds_alternative<BrokerMessage::Cancel>(next->message.kind));
}

// The stream reader takes in several frames per read and grows its buffer for a large one; what
// it hands out, and where it says the stream ended, must not depend on how the bytes arrived.
TEST(FrameStreamRead, ReadsEachFrameInTurnHoweverTheBytesArriveAndTellsHowTheStreamEnded) {
  std::vector<std::uint8_t> bytes;
  // The middle reply carries 100 KiB of JSON and 70 KiB of binary bytes, large enough to make the
  // reader grow its buffer.
  for (const auto& f : {frame(kEvent), frame(kSuccessReply, 100 * 1024, 70 * 1024), frame(kCancel)}) {
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  const auto tail = frame(kHostCall);
  struct Case {
    std::size_t keep;      // how many of the tail frame's bytes follow the three frames
    std::size_t piece;     // the size of each write
    const char* ending;    // the failure after the frames read whole
  };
  // With keep 0 the stream ends on a frame boundary, which reads as the plain ended sentence. Keep
  // 5 stops inside the tail's header and keep 12 inside its body, and both report ending inside a
  // frame. Piece sizes range from 3 bytes to the whole stream in one write.
  const Case cases[] = {
      {0, bytes.size(), "The service's output ended."},
      {0, 1000, "The service's output ended."},
      {5, 3, "The service's output ended inside a frame."},
      {12, 65536, "The service's output ended inside a frame."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    SCOPED_TRACE(c.piece);
    auto stream = bytes;
    stream.insert(stream.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(c.keep));
    Pipe pipe;
    // The stream exceeds what a pipe buffers, so it must be written while next() reads.
    std::thread writer([&] {
      for (std::size_t at = 0; at < stream.size(); at += c.piece) {
        const auto end = std::min(stream.size(), at + c.piece);
        pipe.put(std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                           stream.begin() + static_cast<std::ptrdiff_t>(end)));
      }
      pipe.write_end.reset();
    });
    FrameStream frames(pipe.read_end.get());
    const auto event = frames.next();
    const auto reply = frames.next();
    const auto cancel = frames.next();
    // The fourth call meets the partial tail frame, or nothing at all, and reports how the stream
    // ended.
    const auto end = frames.next();
    writer.join();
    ASSERT_TRUE(event && reply && cancel);
    EXPECT_TRUE(std::holds_alternative<BrokerMessage::Event>(event->message.kind));
    EXPECT_TRUE(std::holds_alternative<BrokerMessage::Reply>(reply->message.kind));
    EXPECT_EQ(reply->binary, std::vector<std::uint8_t>(70 * 1024, 7));
    EXPECT_TRUE(std::holds_alternative<BrokerMessage::Cancel>(cancel->message.kind));
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error(), c.ending);
  }
}

TEST(FrameStreamRead, StopsAtABadHeaderAfterTheFramesBeforeIt) {
  Pipe pipe;
  auto bytes = frame(kEvent);
  // The header declares zero JSON bytes and is followed by two stray bytes. The event before it
  // must still be delivered before the stream refuses this header.
  const auto bad = frame_bytes(0, 0, "{}");
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  pipe.put(bytes);
  FrameStream frames(pipe.read_end.get());
  EXPECT_TRUE(frames.next().has_value());
  const auto refused = frames.next();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BrokerError::kInvalidFrameLength.sentence());
}

// --- writing ---

BrokerMessage event_with_text(std::uint8_t version, std::string text) {
  // The single string argument controls the JSON size. The version is a parameter so that an
  // invalid version can be paired with an oversized body.
  json::Array args;
  args.emplace_back(json::String(text.c_str(), text.size()));
  return BrokerMessage{BrokerMessage::Event{version, "desktop:state-changed", std::move(args)}};
}

TEST(FrameEncode, WritesHeaderWithZeroBinaryLengthThenTheJson) {
  const BrokerMessage message{BrokerMessage::Cancel{1, "r-42"}};
  const auto encoded = encode_frame(message);
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  const std::string json = contract::broker::write_message(message);
  ASSERT_EQ(encoded->size(), 8 + json.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(encoded->data());
  // Reassembles the first four bytes little-endian; the result must equal the JSON's size.
  EXPECT_EQ(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24), static_cast<int>(json.size()));
  // The binary length of this message is written as four zero bytes.
  EXPECT_EQ(std::string(encoded->data() + 4, 4), std::string(4, '\0'));
  EXPECT_EQ(encoded->substr(8), json);

  // Decoding the output and writing the message again must reproduce the same JSON, which checks
  // both directions together.
  const auto decoded = decode_frame(std::vector<std::uint8_t>(encoded->begin(), encoded->end()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(contract::broker::write_message(decoded->message), json);
}

TEST(FrameEncode, RefusesInvalidThenOversizedMessages) {
  // Sized so that the JSON of the event is exactly at its limit.
  const std::size_t base = contract::broker::write_message(event_with_text(1, "")).size();
  // This works because 'a' needs no escaping in JSON, so each character adds exactly one byte.
  const std::string at_limit(kInvokeJsonLimit - base, 'a');
  struct Case {
    const char* name;
    BrokerMessage message;
    const char* failure;
  };
  // As in decoding, an invalid message reports kInvalidMessage even when it is also oversized. The
  // link case shows the limit applies to the escaped JSON: 2048 backslashes become 4096 JSON
  // characters, which together with the rest of the message exceed the 4096-byte project-link
  // limit.
  Case cases[] = {
      {"event at its limit", event_with_text(1, at_limit), nullptr},
      {"event one byte over", event_with_text(1, at_limit + "a"), BrokerError::kJsonTooLarge.sentence()},
      {"invalid and oversized", event_with_text(2, at_limit + "a"), BrokerError::kInvalidMessage.sentence()},
      {"cancel with an empty id", BrokerMessage{BrokerMessage::Cancel{1, ""}}, BrokerError::kInvalidMessage.sentence()},
      // A valid link of 2048 bytes whose JSON doubles every backslash.
      {"project link of 2048 backslashes", BrokerMessage{BrokerMessage::ProjectLink{1, std::string(2048, '\\')}},
       BrokerError::kJsonTooLarge.sentence()},
      {"failed host-reply with an over-long sentence",
       BrokerMessage{BrokerMessage::HostReply{1, "h-1", BrokerResult::failure(std::string(4097, 'e'))}},
       BrokerError::kInvalidMessage.sentence()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_frame(c.message);
    if (c.failure == nullptr) {
      EXPECT_TRUE(encoded.has_value()) << encoded.error();
    } else {
      ASSERT_FALSE(encoded.has_value());
      EXPECT_EQ(encoded.error(), c.failure);
    }
  }
}

TEST(FrameLimits, FollowTheKindAndTheWholeChannelName) {
  const auto invoke = [](std::string channel) {
    return BrokerMessage{BrokerMessage::Invoke{1, "r-1", std::move(channel), {}, contract::caller::shell_caller()}};
  };
  // Only the exact names desktop:flows:save and desktop:flows:stash get 589824. A longer name
  // sharing that prefix, or a shorter one, falls back to 262144, so the whole channel name is
  // matched.
  EXPECT_EQ(json_limit(invoke("desktop:flows:save")), 589824u);
  EXPECT_EQ(json_limit(invoke("desktop:flows:stash")), 589824u);
  EXPECT_EQ(json_limit(invoke("desktop:flows:saves")), 262144u);
  EXPECT_EQ(json_limit(invoke("desktop:flows")), 262144u);
  // Replies and host-replies get 8388608, the same as the largest JSON length a frame header may
  // declare.
  EXPECT_EQ(json_limit(BrokerMessage{BrokerMessage::Reply{1, "r-1", BrokerResult::success(nullptr)}}), 8388608u);
  EXPECT_EQ(json_limit(BrokerMessage{BrokerMessage::HostReply{1, "h-1", BrokerResult::success(nullptr)}}), 8388608u);
  EXPECT_EQ(json_limit(BrokerMessage{BrokerMessage::HostCall{1, "h-1", "native:x", {}}}), 262144u);
  EXPECT_EQ(json_limit(BrokerMessage{BrokerMessage::ProjectLink{1, "quillmere://x"}}), 4096u);
}

}  // namespace
}  // namespace qm::sidecar
