// Feeds arbitrary text to the result, problem and diagnostic readers. Whatever reads must check,
// write, and read back to the same written text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contract/broker_result.h"
#include "support/json.h"

namespace {

using namespace qm;
using namespace qm::contract::broker;

// Every broken round trip ends here, so libFuzzer keeps the input.
[[noreturn]] void mismatch() { std::abort(); }

// A result that reads is written, read again and written again; both texts and both validity
// verdicts must agree. An invalid result is still round-tripped, and only its verdict has to
// survive.
void check_result(const json::Value& value) {
  const auto result = read_result(value);
  if (!result) return;
  const bool valid = valid_result(*result);
  std::string text;
  write_result(text, *result);
  const auto again_value = json::read(text);
  if (!again_value) mismatch();
  const auto again = read_result(*again_value);
  if (!again) mismatch();
  std::string again_text;
  write_result(again_text, *again);
  if (again_text != text || valid_result(*again) != valid) mismatch();
}

// The same round trip for a problem or a diagnostic, except that the value read back is compared
// with the first value rather than the texts. `write` appends to the string it is given.
template <class Read, class Write>
void check_part(const json::Value& value, Read read, Write write) {
  const auto part = read(value);
  if (!part) return;
  std::string text;
  write(text, *part);
  const auto again_value = json::read(text);
  if (!again_value) mismatch();
  const auto again = read(*again_value);
  if (!again || !(*again == *part)) mismatch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto value = json::read(input);
  if (!value) return 0;
  // Each reader sees the same value; one that refuses it simply returns.
  check_result(*value);
  check_part(*value, read_problem, write_problem);
  check_part(*value, read_diagnostic, write_diagnostic);
  return 0;
}
