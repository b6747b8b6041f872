// Opening, revealing and trashing a registered project folder through GIO and the file manager's
// D-Bus interface, never through a shell command. Each helper confirms the folder right before it
// acts; what remains is the moment between that check and GIO's own look-up of the path, which
// only someone who may already rename the user's folders could use.
#include <array>
#include <string>

#include "internal.h"
#include "qm/services.h"
#include "linux/owned_folder.h"

namespace qm::gtk {
namespace {

// How long the main thread waits for the file manager to show the folder: long enough for the
// bus to start a file manager that is not running yet.
constexpr gint kRevealTimeoutMs = 5000;

bool confirmed(const char* path, int64_t device, uint64_t inode, const char* profile) {
  const std::array<const char*, 2> refused = {g_get_home_dir(), profile};
  return qm::owned_folder::confirm(path, device, inode, refused);
}

// Asks the file manager on the session bus to show the folder selected; true when it answered.
bool show_in_file_manager(const char* path) {
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (uri == nullptr) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* answer = nullptr;
  if (bus != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    answer = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1", "ShowItems",
                                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                         kRevealTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_free(uri);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

bool qm_open_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  if (!qm::gtk::confirmed(path, device, inode, profile)) return false;
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (uri == nullptr) return false;
  const bool opened = qm_open_external(uri);
  g_free(uri);
  return opened;
}

bool qm_reveal_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  if (!qm::gtk::confirmed(path, device, inode, profile)) return false;
  if (qm::gtk::show_in_file_manager(path)) return true;
  // No file manager answers on the bus: the folder that holds it, opened with the desktop's
  // folder application, shows it among its neighbours. Only when that fails too was nothing shown.
  std::string folder(path);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  gchar* parent = g_path_get_dirname(folder.c_str());
  gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
  g_free(parent);
  const bool opened = uri != nullptr && qm_open_external(uri);
  g_free(uri);
  return opened;
}

bool qm_trash_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  if (!qm::gtk::confirmed(path, device, inode, profile)) return false;
  GFile* folder = g_file_new_for_path(path);
  const gboolean trashed = g_file_trash(folder, nullptr, nullptr);
  g_object_unref(folder);
  return trashed;
}

}  // extern "C"
