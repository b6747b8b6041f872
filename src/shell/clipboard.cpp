/*
 * Writes one page-supplied text to the system clipboard, answering null or a sentence.
 */
#include "shell/clipboard.h"

#include <string>

#include "qm/clipboard.h"

namespace qm::shell::clipboard {

Result<json::Value> receive(const json::Array& args) {
  if (args.size() != 1 || !args[0].is_string()) return fail(std::string(kTextInvalid));
  const json::String& text = args[0].get_string();
  // Empty text and text over the platform's limit get the same sentence as a malformed argument.
  if (text.empty() || text.size() > kMaxTextBytes) return fail(std::string(kTextInvalid));
  if (!qm_clipboard_write_text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    return fail(std::string(kNotAccepted));
  }
  return json::Value(nullptr);
}

}  // namespace qm::shell::clipboard
