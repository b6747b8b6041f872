// The in-memory clipboard, chooser, link opener, folder helpers and link delivery.
#include "double/services.h"

#include <algorithm>

#include "double/double.h"
#include "qm/app.h"
#include "qm/clipboard.h"
#include "support/utf8.h"

namespace qm::platform_double {

Services& Services::get() {
  static Services services;
  return services;
}

void Services::reset() {
  std::vector<Chooser> open;
  {
    std::lock_guard lock(mutex);
    open.swap(choosers_);
    clipboard_texts_.clear();
    external_urls_.clear();
    folder_calls_.clear();
    links_id_.reset();
    links_receiver_ = nullptr;
    links_context_ = nullptr;
    clipboard_accepts = opens_external = folder_helpers_succeed = links_reach_the_application = true;
  }
  for (const Chooser& c : open) c.selected(c.context, nullptr);
}

std::vector<std::string> Services::clipboard_texts() const {
  std::lock_guard lock(mutex);
  return clipboard_texts_;
}

std::vector<std::string> Services::external_urls() const {
  std::lock_guard lock(mutex);
  return external_urls_;
}

std::vector<qm_window> Services::choosers() const {
  std::lock_guard lock(mutex);
  std::vector<qm_window> out;
  for (const Chooser& c : choosers_) out.push_back(c.window);
  return out;
}

bool Services::close_chooser(qm_window window, std::optional<std::string> path) {
  Chooser closing{};
  {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(choosers_.begin(), choosers_.end(), [&](const Chooser& c) { return c.window == window; });
    if (it == choosers_.end()) return false;
    closing = *it;
    choosers_.erase(it);
  }
  closing.selected(closing.context, path ? path->c_str() : nullptr);
  return true;
}

std::vector<FolderCall> Services::folder_calls() const {
  std::lock_guard lock(mutex);
  return folder_calls_;
}

bool Services::folder_helper(const char* action, const char* path, std::int64_t device, std::uint64_t inode,
                             const char* profile) {
  FolderCall call{action, path ? path : "", device, inode, std::nullopt};
  if (profile) call.profile = profile;
  std::lock_guard lock(mutex);
  folder_calls_.push_back(call);
  return folder_helpers_succeed;
}

std::optional<std::string> Services::links_application_id() const {
  std::lock_guard lock(mutex);
  return links_id_;
}

void Services::open_links(const std::vector<std::string>& urls) {
  qm_links_opened receiver = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex);
    receiver = links_receiver_;
    context = links_context_;
  }
  if (receiver == nullptr) return;
  std::vector<const char*> texts;
  for (const std::string& url : urls) texts.push_back(url.c_str());
  receiver(context, texts.data(), texts.size());
}

}  // namespace qm::platform_double

using qm::platform_double::Services;

extern "C" {

bool qm_clipboard_write_text(const uint8_t* bytes, size_t length) {
  Services& s = Services::get();
  if (!qm_app_on_main_thread() || bytes == nullptr || length == 0 || length > 131'072) return false;
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!qm::utf8::valid(text) || text.find('\0') != std::string::npos) return false;
  std::lock_guard lock(s.mutex);
  if (!s.clipboard_accepts) return false;
  s.clipboard_texts_.push_back(text);
  return true;
}

void qm_choose_project(qm_window window, void* context, qm_folder_selected selected) {
  Services& s = Services::get();
  if (selected == nullptr) return;
  bool refused = qm::platform_double::Platform::get().window(window) == nullptr;
  {
    std::lock_guard lock(s.mutex);
    refused = refused || std::any_of(s.choosers_.begin(), s.choosers_.end(),
                                     [&](const Services::Chooser& c) { return c.window == window; });
    if (!refused) s.choosers_.push_back({window, context, selected});
  }
  if (refused) selected(context, nullptr);
}

bool qm_open_external(const char* url) {
  Services& s = Services::get();
  std::lock_guard lock(s.mutex);
  if (url == nullptr) return false;
  s.external_urls_.emplace_back(url);
  return s.opens_external;
}

bool qm_open_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  return Services::get().folder_helper("open", path, device, inode, profile);
}

bool qm_reveal_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  return Services::get().folder_helper("reveal", path, device, inode, profile);
}

bool qm_trash_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  return Services::get().folder_helper("trash", path, device, inode, profile);
}

bool qm_app_receive_links(const char* application_id, qm_links_opened opened, void* context) {
  Services& s = Services::get();
  std::lock_guard lock(s.mutex);
  s.links_receiver_ = opened;
  s.links_context_ = opened ? context : nullptr;
  if (opened && !s.links_id_ && application_id) s.links_id_ = application_id;
  return s.links_reach_the_application && s.links_id_.has_value();
}

}  // extern "C"
