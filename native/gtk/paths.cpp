// Where per-user data and the application's resources lie.
#include <glib.h>

#include <string>

#include "qm/paths.h"

extern "C" {

bool qm_paths_user_data_directory(qm_text_sink sink, void* context) {
  const char* dir = g_get_user_data_dir();
  // A null or empty directory is reported as failure, and the sink is then never called.
  if (dir == nullptr || *dir == '\0') return false;
  const std::string text(dir);
  sink(context, text.data(), text.size());
  return true;
}

bool qm_paths_resource_directory(qm_text_sink sink, void* context) {
  // The running executable's own path, read through the Linux proc link; without it there is no
  // answer.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return false;
  gchar* dir = g_path_get_dirname(exe);
  // The executable /opt/app/bin/qm gives /opt/app/bin/resources.
  const std::string text = std::string(dir) + "/resources";
  g_free(dir);
  g_free(exe);
  sink(context, text.data(), text.size());
  return true;
}

}  // extern "C"
