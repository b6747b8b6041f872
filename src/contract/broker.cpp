/*
 * Reads, writes and checks the broker envelope. read_message parses one frame's JSON, takes its
 * kind tag and hands the document to one reader per kind. Each reader takes its kind's members by
 * position from a fixed name list, checks only their JSON types and moves the args array out of
 * the document. A message that reads may still break the protocol, so valid_message checks the
 * version, identifiers, caller, result and link as a separate step. write_message_to emits the
 * object form, with members in the same order as the name lists.
 */
#include "contract/broker.h"

#include <array>
#include <cstddef>
#include <utility>

#include "contract/validation.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::contract::broker {

// Each error is one static object, and equality compares the sentence pointers, so an error equals
// itself and its copies but never another of these six.
const BrokerError BrokerError::kInvalidFrameLength{"Invalid broker frame length."};
const BrokerError BrokerError::kIncompleteFrame{"Incomplete or trailing broker frame bytes."};
const BrokerError BrokerError::kInvalidJson{"Invalid broker JSON message."};
const BrokerError BrokerError::kInvalidMessage{"Invalid broker message."};
const BrokerError BrokerError::kJsonTooLarge{"Broker message exceeds its JSON size limit."};
const BrokerError BrokerError::kInvalidBinaryPayload{"Invalid broker binary payload."};

namespace {

using json::Value;

// Longest application link handed on to the service.
constexpr std::size_t kLinkMax = 2048;

// The members of each kind after "kind", in the order of the array form and of the writer.
constexpr std::array<std::string_view, 5> kInvokeMembers = {"version", "id", "channel", "args", "caller"};
// Reply and host-reply share this list, since read_reply serves both kinds.
constexpr std::array<std::string_view, 3> kReplyMembers = {"version", "id", "result"};
constexpr std::array<std::string_view, 3> kEventMembers = {"version", "channel", "args"};
// The invoke members without the caller.
constexpr std::array<std::string_view, 4> kHostCallMembers = {"version", "id", "channel", "args"};
constexpr std::array<std::string_view, 2> kCancelMembers = {"version", "id"};
constexpr std::array<std::string_view, 2> kProjectLinkMembers = {"version", "url"};

// Every member of every kind is required, so the array form holds exactly one element per member
// and the object form must give each of them.
template <std::size_t N>
std::optional<wire::Members<N>> all_members(const Value& doc, const std::array<std::string_view, N>& names) {
  // Slots follow the order of names, which is why each reader indexes s[0], s[1] and so on to
  // match its own list; a slot is null when its member was not given.
  auto m = wire::variant(doc, names);
  if (!m) return std::nullopt;
  for (const Value* slot : *m) {
    // One missing member refuses the whole message, so every reader may dereference any slot, as
    // read_invoke does with s[4].
    if (!slot) return std::nullopt;
  }
  return m;
}

// Any number that reads as a uint8_t is accepted here, and only valid_message compares it with
// kProtocolVersion, so a message of another version still reads.
std::optional<std::uint8_t> read_version(const Value* v) { return wire::unsigned_int<std::uint8_t>(v); }

// Arguments can be large (a whole file's content), so they are moved out of the parsed document
// rather than copied. The slots point into the document that read_message owns and drops.
std::optional<json::Array> take_args(const Value* v) {
  if (!v || !v->is_array()) return std::nullopt;
  // The cast lets a reader that holds only const slots empty the args array; afterwards the
  // document's array is moved-from, so nothing may read it again.
  return std::move(const_cast<Value*>(v)->get_array());
}

std::optional<BrokerMessage> read_invoke(const Value& doc) {
  const auto m = all_members(doc, kInvokeMembers);
  if (!m) return std::nullopt;
  const auto& s = *m;
  const auto version = read_version(s[0]);
  auto id = wire::string(s[1]);
  auto channel = wire::string(s[2]);
  auto caller = caller::read_host_caller(*s[4]);
  if (!version || !id || !channel || !caller) return std::nullopt;
  // Args are taken only after every other member has read, so a refused message leaves the
  // document's args as parsed.
  auto args = take_args(s[3]);
  if (!args) return std::nullopt;
  return BrokerMessage{
      BrokerMessage::Invoke{*version, std::move(*id), std::move(*channel), std::move(*args), std::move(*caller)}};
}

// Reply and host-reply carry the same members, so one reader serves both; Kind picks which
// alternative of the variant is built.
template <class Kind>
std::optional<BrokerMessage> read_reply(const Value& doc) {
  const auto m = all_members(doc, kReplyMembers);
  if (!m) return std::nullopt;
  const auto& s = *m;
  const auto version = read_version(s[0]);
  auto id = wire::string(s[1]);
  // The result must be an object in either envelope form, because read_result refuses any other
  // JSON value.
  auto result = read_result(*s[2]);
  if (!version || !id || !result) return std::nullopt;
  return BrokerMessage{Kind{*version, std::move(*id), std::move(*result)}};
}

std::optional<BrokerMessage> read_event(const Value& doc) {
  const auto m = all_members(doc, kEventMembers);
  if (!m) return std::nullopt;
  const auto& s = *m;
  const auto version = read_version(s[0]);
  auto channel = wire::string(s[1]);
  if (!version || !channel) return std::nullopt;
  auto args = take_args(s[2]);
  if (!args) return std::nullopt;
  return BrokerMessage{BrokerMessage::Event{*version, std::move(*channel), std::move(*args)}};
}

std::optional<BrokerMessage> read_host_call(const Value& doc) {
  const auto m = all_members(doc, kHostCallMembers);
  if (!m) return std::nullopt;
  const auto& s = *m;
  const auto version = read_version(s[0]);
  auto id = wire::string(s[1]);
  auto channel = wire::string(s[2]);
  if (!version || !id || !channel) return std::nullopt;
  auto args = take_args(s[3]);
  if (!args) return std::nullopt;
  return BrokerMessage{BrokerMessage::HostCall{*version, std::move(*id), std::move(*channel), std::move(*args)}};
}

std::optional<BrokerMessage> read_cancel(const Value& doc) {
  const auto m = all_members(doc, kCancelMembers);
  if (!m) return std::nullopt;
  const auto version = read_version((*m)[0]);
  auto id = wire::string((*m)[1]);
  if (!version || !id) return std::nullopt;
  return BrokerMessage{BrokerMessage::Cancel{*version, std::move(*id)}};
}

std::optional<BrokerMessage> read_project_link(const Value& doc) {
  const auto m = all_members(doc, kProjectLinkMembers);
  if (!m) return std::nullopt;
  const auto version = read_version((*m)[0]);
  auto url = wire::string((*m)[1]);
  if (!version || !url) return std::nullopt;
  return BrokerMessage{BrokerMessage::ProjectLink{*version, std::move(*url)}};
}

// The link rule: 1 to 2048 bytes of UTF-8 holding no C0 control, no DEL and no C1 control. Text
// that is not UTF-8 at all cannot be taken as characters and fails too.
bool valid_link(std::string_view url) {
  // The limit counts bytes, not characters: 2048 ASCII characters pass, but 1025 two-byte
  // characters (2050 bytes) fail.
  if (url.empty() || url.size() > kLinkMax) return false;
  for (std::size_t i = 0; i < url.size();) {
    // The loop has no step of its own, so decode must move i past each character it reads; a
    // malformed sequence gives none and fails the link.
    const auto code = utf8::decode(url, i);
    // For example, a tab (0x09), DEL or U+0085 fails, while U+00A0 and every character above it
    // passes.
    if (!code || *code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) return false;
  }
  return true;
}

// --- writing ---

void write_key(std::string& out, std::string_view key) {
  // The comma comes first because write_head has already written kind and version, so no member
  // written here is ever the first.
  out += ",\"";
  out += key;  // member names are plain ASCII words
  out += "\":";
}

void write_head(std::string& out, std::string_view kind, std::uint8_t version) {
  out += "{\"kind\":\"";
  out += kind;
  out += "\",\"version\":";
  // The uint8_t is promoted to int for std::to_string, so version 1 is written as the digit 1 and
  // not as a control byte.
  out += std::to_string(version);
}

void write_text(std::string& out, std::string_view key, std::string_view value) {
  write_key(out, key);
  json::write_string(out, value);
}

void write_args(std::string& out, const json::Array& args) {
  write_key(out, "args");
  // Each element goes through the generic JSON writer; an empty array gives "args":[].
  out += '[';
  bool first = true;
  for (const Value& arg : args) {
    if (!first) out += ',';
    first = false;
    json::write_to(out, arg);
  }
  out += ']';
}

// Merges the lambdas' call operators into one overload set, so std::visit calls the lambda whose
// parameter matches the held alternative.
template <class... F> struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded{lambda, ...} deduce its base classes from the lambdas passed
// to it.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<BrokerMessage> read_message(std::string_view text) {
  auto doc = json::read(text);
  // Text that does not parse gives none with no reason attached, the same as a message whose
  // members fail.
  if (!doc) return std::nullopt;
  // The tag is a string member "kind" of an object or the first element of an array; any other
  // JSON value has none.
  const auto kind = wire::tag(*doc);
  if (!kind) return std::nullopt;
  // Tags compare exactly, so "Invoke" or any unlisted kind gives none.
  if (*kind == "invoke") return read_invoke(*doc);
  if (*kind == "reply") return read_reply<BrokerMessage::Reply>(*doc);
  if (*kind == "event") return read_event(*doc);
  if (*kind == "host-call") return read_host_call(*doc);
  if (*kind == "host-reply") return read_reply<BrokerMessage::HostReply>(*doc);
  if (*kind == "cancel") return read_cancel(*doc);
  if (*kind == "project-link") return read_project_link(*doc);
  return std::nullopt;
}

std::string write_message(const BrokerMessage& message) {
  std::string out;
  write_message_to(out, message);
  return out;
}

void write_message_to(std::string& out, const BrokerMessage& message) {
  // std::visit needs a lambda for every alternative of kind, so a new kind fails to compile until
  // it has a writer here and a check in valid_message; the reader chain in read_message has no
  // such guard.
  std::visit(Overloaded{
                 [&](const BrokerMessage::Invoke& m) {
                   write_head(out, "invoke", m.version);
                   write_text(out, "id", m.id);
                   write_text(out, "channel", m.channel);
                   write_args(out, m.args);
                   // The caller object follows its key directly, and write_host_caller writes its
                   // own braces.
                   write_key(out, "caller");
                   caller::write_host_caller(out, m.caller);
                 },
                 [&](const BrokerMessage::Reply& m) {
                   write_head(out, "reply", m.version);
                   write_text(out, "id", m.id);
                   write_key(out, "result");
                   write_result(out, m.result);
                 },
                 [&](const BrokerMessage::Event& m) {
                   write_head(out, "event", m.version);
                   write_text(out, "channel", m.channel);
                   write_args(out, m.args);
                 },
                 [&](const BrokerMessage::HostCall& m) {
                   write_head(out, "host-call", m.version);
                   write_text(out, "id", m.id);
                   write_text(out, "channel", m.channel);
                   write_args(out, m.args);
                 },
                 [&](const BrokerMessage::HostReply& m) {
                   write_head(out, "host-reply", m.version);
                   write_text(out, "id", m.id);
                   write_key(out, "result");
                   write_result(out, m.result);
                 },
                 [&](const BrokerMessage::Cancel& m) {
                   // Example: Cancel{1, "a"} writes {"kind":"cancel","version":1,"id":"a"}, its
                   // closing brace coming after the visit.
                   write_head(out, "cancel", m.version);
                   write_text(out, "id", m.id);
                 },
                 [&](const BrokerMessage::ProjectLink& m) {
                   write_head(out, "project-link", m.version);
                   write_text(out, "url", m.url);
                 },
             },
             message.kind);
  // write_head opens the object and no branch closes it, so this one brace ends every kind.
  out += '}';
}

bool valid_message(const BrokerMessage& message) {
  using validation::identifier;
  // Only the fields named in each lambda are checked; args of any kind are never inspected.
  return std::visit(
      Overloaded{
          [](const BrokerMessage::Invoke& m) {
            return m.version == kProtocolVersion && identifier(m.id) && identifier(m.channel) && m.caller.is_valid();
          },
          [](const BrokerMessage::Reply& m) {
            return m.version == kProtocolVersion && identifier(m.id) && valid_result(m.result);
          },
          [](const BrokerMessage::Event& m) { return m.version == kProtocolVersion && identifier(m.channel); },
          [](const BrokerMessage::HostCall& m) {
            return m.version == kProtocolVersion && identifier(m.id) && identifier(m.channel);
          },
          [](const BrokerMessage::HostReply& m) {
            return m.version == kProtocolVersion && identifier(m.id) && valid_result(m.result);
          },
          [](const BrokerMessage::Cancel& m) { return m.version == kProtocolVersion && identifier(m.id); },
          [](const BrokerMessage::ProjectLink& m) { return m.version == kProtocolVersion && valid_link(m.url); },
      },
      message.kind);
}

}  // namespace qm::contract::broker
