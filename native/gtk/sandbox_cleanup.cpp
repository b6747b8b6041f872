// Each web process runs in bubblewrap, and WebKit leaves a folder in the user's runtime folder for it
// and for its D-Bus proxy (see linux/sandbox_folders.h). This process removes its own: when a webview
// goes or its web process ends, the folders of sandboxes that have ended go, and each one still
// running is watched until it ends. The ones still running at exit end only after this process, so
// a small process stays behind to remove their folders then.
#include "sandbox_cleanup.h"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "linux/sandbox_folders.h"

namespace qm::gtk {
namespace {

using sandbox_folders::Folders;
using sandbox_folders::Running;

// How long the process left behind at exit waits for the sandboxes: they end as soon as their
// connection to this process closes, so this only bounds a sandbox that hangs.
constexpr std::chrono::seconds kAfterExit{10};

std::optional<Folders> g_folders;
std::unordered_set<std::string> g_watched;

gboolean on_sandbox_ended(gint, GIOCondition, gpointer raw) {
  g_folders->remove_ended(*static_cast<Running*>(raw));
  return G_SOURCE_REMOVE;
}

void forget_watch(gpointer raw) {
  auto* sandbox = static_cast<Running*>(raw);
  g_watched.erase(sandbox->name);
  delete sandbox;
}

void look() {
  for (Running& sandbox : g_folders->sweep()) {
    if (!g_watched.insert(sandbox.name).second) continue;
    auto* watched = new Running(std::move(sandbox));
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, watched->process.get(), G_IO_IN, on_sandbox_ended, watched, forget_watch);
  }
}

void on_view_destroyed(GtkWidget*, gpointer) { look(); }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { look(); }

void at_exit() {
  if (g_folders) g_folders->remove_after_exit(g_folders->sweep(), kAfterExit);
}

}  // namespace

void follow_sandbox(WebKitWebView* view) {
  if (!g_folders) {
    // Before this process's first sandbox starts: the folders with its pid already there are not its.
    g_folders.emplace(g_get_user_runtime_dir(), ::getpid());
    std::atexit(at_exit);
  }
  g_signal_connect_after(view, "destroy", G_CALLBACK(on_view_destroyed), nullptr);
  g_signal_connect_after(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace qm::gtk
