#pragma once
// The folders WebKit's sandbox makes for this process's web processes (and their D-Bus proxies),
// for tests that check that the ones whose sandbox has ended are removed.
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace qm::gui_test {

inline std::set<std::string> own_sandbox_folders() {
  const std::string prefix = "webkit-" + std::to_string(::getpid()) + "-";
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(g_get_user_runtime_dir()) + "/.flatpak", error)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(prefix)) found.insert(name);
  }
  return found;
}

}  // namespace qm::gui_test
