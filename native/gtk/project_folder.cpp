// Opening, revealing and trashing a registered project folder through GIO and the file manager's
// D-Bus interface, never through a shell command. Each helper confirms the folder right before it
// acts; what remains is the moment between that check and GIO's own look-up of the path, which
// only someone who may already rename the user's folders could use.
#include <array>
#include <memory>
#include <string>

#include "internal.h"
#include "qm/services.h"
#include "linux/owned_folder.h"

namespace qm::gtk {
namespace {

// How long a reveal waits for the file manager's answer: long enough for the bus to start a file
// manager that is not running yet. The main loop runs meanwhile.
constexpr gint kRevealTimeoutMs = 5000;

bool confirmed(const char* path, int64_t device, uint64_t inode, const char* profile) {
  const std::array<const char*, 2> refused = {g_get_home_dir(), profile};
  return qm::owned_folder::confirm(path, device, inode, refused);
}

// One reveal of a confirmed folder, from the request to the file manager to its one answer.
struct Reveal {
  std::string path;
  void* context = nullptr;
  qm_folder_revealed revealed = nullptr;
};

void finish(Reveal* raw, bool shown) {
  const std::unique_ptr<Reveal> reveal(raw);
  reveal->revealed(reveal->context, shown);
}

// No file manager took the request: the folder that holds it, opened with the desktop's folder application,
// shows it among its neighbours. Only when that fails too was nothing shown.
bool open_parent(const std::string& path) {
  std::string folder(path);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  gchar* parent = g_path_get_dirname(folder.c_str());
  gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
  g_free(parent);
  const bool opened = uri != nullptr && qm_open_external(uri);
  g_free(uri);
  return opened;
}

void on_answer(GObject* bus, GAsyncResult* result, gpointer raw) {
  auto* reveal = static_cast<Reveal*>(raw);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return finish(reveal, true);
  }
  // A file manager that did not answer in time still has the request and may show the folder
  // yet, as one that is starting up does: opening the folder that holds it as well would show it
  // twice.
  const bool unanswered = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_error_free(error);
  finish(reveal, unanswered || open_parent(reveal->path));
}

// Asks the file manager on the session bus to show the folder selected.
void on_bus(GObject*, GAsyncResult* result, gpointer raw) {
  auto* reveal = static_cast<Reveal*>(raw);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  gchar* uri = g_filename_to_uri(reveal->path.c_str(), nullptr, nullptr);
  if (bus != nullptr && uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, on_answer, reveal);
    reveal = nullptr;
  }
  g_free(uri);
  if (bus != nullptr) g_object_unref(bus);
  if (reveal != nullptr) finish(reveal, open_parent(reveal->path));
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

void qm_reveal_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile, void* context,
                              qm_folder_revealed revealed) {
  if (!qm::gtk::confirmed(path, device, inode, profile)) return revealed(context, false);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, qm::gtk::on_bus, new qm::gtk::Reveal{path, context, revealed});
}

bool qm_trash_project_folder(const char* path, int64_t device, uint64_t inode, const char* profile) {
  if (!qm::gtk::confirmed(path, device, inode, profile)) return false;
  GFile* folder = g_file_new_for_path(path);
  const gboolean trashed = g_file_trash(folder, nullptr, nullptr);
  g_object_unref(folder);
  return trashed;
}

}  // extern "C"
