// Application links over the session bus. The application registers a GApplication under its
// identifier that handles Open; the desktop launches a D-Bus-activatable desktop entry by calling
// that method, and the bus starts the application first when it is not running. The main loop
// (gtk_main) dispatches the calls on the main thread; g_application_run is never used, so the
// application's own start-up and command line stay as they are.
#include <string>
#include <vector>

#include "internal.h"
#include "qm/links.h"

namespace {

GApplication* g_links = nullptr;
bool g_registered = false;
qm_links_opened g_opened = nullptr;
void* g_opened_context = nullptr;

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer) {
  if (g_opened == nullptr) return;
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri == nullptr) continue;
    urls.emplace_back(uri);
    g_free(uri);
  }
  std::vector<const char*> texts;
  for (const std::string& url : urls) texts.push_back(url.c_str());
  g_opened(g_opened_context, texts.data(), texts.size());
}

// Launching the entry again while the application runs: the window is already there.
void on_activate(GApplication*, gpointer) {}

}  // namespace

extern "C" {

bool qm_app_receive_links(const char* application_id, qm_links_opened opened, void* context) {
  g_opened = opened;
  g_opened_context = context;
  if (g_links != nullptr || opened == nullptr) return g_registered;
  if (application_id == nullptr || !g_application_id_is_valid(application_id)) return false;
  g_links = g_application_new(application_id, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(g_links, "open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(g_links, "activate", G_CALLBACK(on_activate), nullptr);
  // A remote registration means another instance owns the name and receives the links.
  g_registered = g_application_register(g_links, nullptr, nullptr) && !g_application_get_is_remote(g_links);
  return g_registered;
}

}  // extern "C"
