#pragma once
// What the double's files share behind its control API: the platform's own records of posted tasks,
// schemes, evaluations, windows and webviews, and the handle of one page message.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "double/double.h"

struct qm_reply_handle {
  std::shared_ptr<qm::platform_double::PageAnswer> answer;
};

namespace qm::platform_double {

struct Posted {
  qm_task run;
  qm_task drop;
  void* data;
};

struct Scheme {
  std::string name;
  qm_scheme_handler handler;
  void* context;
};

struct Evaluation {
  qm_script_done done;
  void* context;
};

struct Platform::Impl {
  mutable std::mutex posts_mutex;
  std::deque<Posted> posts;
  std::thread::id main_thread = std::this_thread::get_id();
  qm_task terminate = nullptr;
  void* terminate_data = nullptr;
  std::vector<Scheme> schemes;
  std::map<qm_window, WindowRecord> windows;
  std::map<qm_webview, WebviewRecord> webviews;
  std::vector<Evaluation> evaluations;
  qm_window next_window = 1;
  qm_webview next_webview = 1;
};

}  // namespace qm::platform_double
