#pragma once
// What the service's chunked uploads share: the steps that follow a transfer's start (append,
// finish, cancel) as the wire carries them, and the strict reading of one chunk. A chunk is the next bytes of the transfer, exactly as many as fit (the
// last one is shorter), as unpadded URL-safe Base64 with one spelling only; anything else is
// refused and leaves the transfer as it was, so that a corrected retry can follow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.h"

namespace qm::files {

// The steps of a started transfer, each the member of a request tagged by "kind".
struct Append {
  std::string id;
  std::uint64_t offset;
  std::string base64url;
};
struct Finish {
  std::string id;
};
struct Cancel {
  std::string id;
};
using Step = std::variant<Append, Finish, Cancel>;

// A request of kind "append", "finish" or "cancel" with exactly its fields: the object form (no key
// beyond its own) or the array form [kind, fields...]. None for any other kind or shape.
std::optional<Step> read_step(const json::Value& value);

// Bytes of one chunk: as unpadded Base64 (240,299 characters) it keeps a host-call under its
// 256 KiB limit.
inline constexpr std::uint64_t kChunk = 180'224;


// The bytes of `text` when it is the chunk expected next of a transfer of `size` bytes of which
// `received` have arrived: sent at offset `received`, exactly min(size - received, kChunk) bytes
// long, in the canonical unpadded URL-safe Base64. None for anything else, and once all arrived.
std::optional<std::string> next_chunk(std::uint64_t size, std::uint64_t received, std::uint64_t offset,
                                      std::string_view text);

}  // namespace qm::files
