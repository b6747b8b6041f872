/*
 * Reads the wire forms of append, finish and cancel into one Step variant and checks a single
 * Base64 chunk against a transfer's position. read_step dispatches on the "kind" tag, and
 * next_chunk only computes, so a refused chunk changes nothing in the caller's buffer.
 */
#include "files/transfer.h"

#include <array>
#include <utility>

#include "support/base64.h"
#include "support/wire.h"

namespace qm::files {
namespace {

template <std::size_t N> using Names = std::array<std::string_view, N>;

std::optional<Step> read_append(const json::Value& v) {
  const auto m = wire::variant(v, Names<3>{"id", "offset", "base64url"});
  if (!m) return std::nullopt;
  auto id = wire::string((*m)[0]);
  const auto offset = wire::uint64((*m)[1]);
  auto text = wire::string((*m)[2]);
  if (!id || !offset || !text) return std::nullopt;
  return Append{std::move(*id), *offset, std::move(*text)};
}

}  // namespace

std::optional<Step> read_step(const json::Value& value) {
  const auto kind = wire::tag(value);
  if (!kind) return std::nullopt;
  if (*kind == "append") return read_append(value);
  // Finish and cancel share the single "id" field and differ only in the type they return.
  if (*kind != "finish" && *kind != "cancel") return std::nullopt;
  const auto m = wire::variant(value, Names<1>{"id"});
  if (!m) return std::nullopt;
  auto id = wire::string((*m)[0]);
  if (!id) return std::nullopt;
  if (*kind == "finish") return Finish{std::move(*id)};
  return Cancel{std::move(*id)};
}

std::optional<std::string> next_chunk(std::uint64_t size, std::uint64_t received, std::uint64_t offset,
                                      std::string_view text) {
  // A resent or skipped chunk has another offset and is refused, as is any chunk once all bytes
  // have arrived.
  if (received >= size || offset != received) return std::nullopt;
  // The chunk must be the smaller of what is left and kChunk: with 200,000 bytes and 180,224
  // received, exactly 19,776.
  const std::uint64_t n = size - received < kChunk ? size - received : kChunk;
  // The length is checked before decoding: a wrong one costs nothing.
  if (text.size() != (4 * n + 2) / 3) return std::nullopt;
  auto bytes = base64::decode_url(text);
  // The decoded length is checked again, so a text of the right length that decodes to a different
  // count is still refused.
  if (!bytes || bytes->size() != n) return std::nullopt;
  return bytes;
}

}  // namespace qm::files
