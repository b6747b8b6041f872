// The strict reader on arbitrary bytes: it must never crash, and whatever it accepts must be
// written as JSON that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = qm::json::read(text);
  if (!value) return 0;
  for (const auto order : {qm::json::KeyOrder::Insertion, qm::json::KeyOrder::Sorted}) {
    const auto again = qm::json::read(qm::json::write(*value, order));
    if (!again || *again != *value) std::abort();
  }
  return 0;
}
