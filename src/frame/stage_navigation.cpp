/*
 * Wraps the platform's stage navigation calls: the resume function becomes a heap context passed
 * with a call and a release callback, and texts with a NUL are refused before they become C
 * strings.
 */
#include "frame/stage_navigation.h"

#include <string>
#include <utility>

#include "qm/stage_frame.h"

namespace qm::frame {

namespace {

using Resume = std::function<void()>;

// Invoked by the platform to resume; an empty function is skipped.
void resume_lease(void* context) {
  auto* resume = static_cast<Resume*>(context);
  if (*resume) (*resume)();
}

// Frees the context when the platform gives the closure back.
void release_lease(void* context) { delete static_cast<Resume*>(context); }

}  // namespace

bool StageNavigation::arm(qm_webview webview, std::string_view lease, std::string_view url, std::function<void()> resume) {
  auto* context = new Resume(std::move(resume));
  const std::string lease_text(lease);
  const std::string url_text(url);
  // Texts with a NUL would be cut short on the platform side: refused here instead.
  if (lease_text.find('\0') != std::string::npos || url_text.find('\0') != std::string::npos ||
      !qm_stage_navigation_arm(webview, lease_text.c_str(), url_text.c_str(), context, resume_lease, release_lease)) {
    release_lease(context);  // a refused arming leaves the context with us
    return false;
  }
  return true;
}

void StageNavigation::disarm(qm_webview webview, std::string_view lease) {
  // A lease with a NUL is never armed by arm, so there is nothing to disarm.
  if (lease.find('\0') != std::string_view::npos) return;
  qm_stage_navigation_disarm(webview, std::string(lease).c_str());
}

bool StageNavigation::can_reveal(qm_webview webview) { return qm_stage_navigation_can_reveal(webview); }

bool StageNavigation::matches(qm_webview webview, std::string_view lease, std::string_view url) {
  const std::string lease_text(lease);
  const std::string url_text(url);
  if (lease_text.find('\0') != std::string::npos || url_text.find('\0') != std::string::npos) return false;
  return qm_stage_navigation_matches(webview, lease_text.c_str(), url_text.c_str());
}

}  // namespace qm::frame
