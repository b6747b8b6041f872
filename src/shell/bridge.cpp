/*
 * Sends one page message's answer through its platform reply handle: JSON text on success, the
 * error sentence on failure.
 */
#include "shell/bridge.h"

#include <string>

namespace qm::shell {

void Reply::finish(const Result<json::Value>& result) {
  qm_reply_handle* handle = handle_;
  handle_ = nullptr;
  if (result) {
    std::string text;
    text.reserve(128);
    json::write_to(text, *result);
    // A NUL would cut the C string short, so such text is refused.
    if (text.find('\0') != std::string::npos) {
      qm_reply(handle, nullptr, QM_SHELL_REPLY_INVALID);
    } else {
      qm_reply(handle, text.c_str(), nullptr);
    }
    return;
  }
  const std::string& error = result.error();
  if (error.find('\0') != std::string::npos) {
    qm_reply(handle, nullptr, std::string(kRequestFailed).c_str());
  } else {
    qm_reply(handle, nullptr, error.c_str());
  }
}

}  // namespace qm::shell
