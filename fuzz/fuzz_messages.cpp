// The envelope reader on arbitrary bytes: it must never crash; whatever it reads must validate
// without crashing, be written as a text that reads again, and that text must be a fixed point
// (written, re-read and written again, it comes out the same, with the same verdict).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contract/broker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::contract::broker;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = read_message(text);
  if (!message) return 0;
  const bool valid = valid_message(*message);
  const std::string written = write_message(*message);
  const auto again = read_message(written);
  if (!again) std::abort();
  if (write_message(*again) != written) std::abort();
  if (valid_message(*again) != valid) std::abort();
  return 0;
}
