// Web links, opened with the desktop's default application for their scheme through GIO, which
// starts that application itself (or asks the desktop portal); no shell command is involved.
#include "internal.h"
#include "qm/services.h"

extern "C" {

bool qm_open_external(const char* url) {
  if (url == nullptr || !g_uri_is_valid(url, G_URI_FLAGS_NONE, nullptr)) return false;
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* launch = display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url, launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, nullptr);
  if (launch != nullptr) g_object_unref(launch);
  return opened;
}

}  // extern "C"
