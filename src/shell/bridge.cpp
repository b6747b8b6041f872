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

void receive(void* context, const char* page_url, const char* body_json, qm_reply_handle* reply) {
  auto& bridge = **static_cast<std::shared_ptr<Bridge>*>(context);
  Reply r(reply);
  if (!bridge.router) {
    r.finish(fail(std::string(kNotAvailableToShell)));
    return;
  }
  bridge.router(bridge, page_url ? page_url : "", body_json ? body_json : "", std::move(r));
}

void release_bridge(void* context) { delete static_cast<std::shared_ptr<Bridge>*>(context); }

}  // namespace qm::shell
