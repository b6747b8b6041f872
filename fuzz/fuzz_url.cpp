// The URL parser and the URL rule on arbitrary bytes: no crash, every serialised URL parses back
// to itself, and the rule never admits what the parser refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contract/validation.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = qm::url::parse(text);
  if (parsed) {
    const auto again = qm::url::parse(parsed->href);
    if (!again || again->href != parsed->href) std::abort();
  }
  if (qm::contract::validation::parse_url(text) && !parsed) std::abort();
  return 0;
}
