// Feeds arbitrary text to both strict decoders: whatever decodes must encode back to the very same
// text (one spelling per byte string), and arbitrary bytes must survive encode then decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace b64 = qm::base64;

  if (const auto bytes = b64::decode(input); bytes && b64::encode(*bytes) != input) std::abort();
  if (const auto bytes = b64::decode_url(input); bytes && b64::encode_url(*bytes) != input) std::abort();

  if (b64::decode(b64::encode(input)) != input) std::abort();
  if (b64::decode_url(b64::encode_url(input)) != input) std::abort();
  return 0;
}
