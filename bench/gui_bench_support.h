#pragma once
// What the benchmarks that run the real shell share: a private home, the main loop and scripts
// run in the shell page.
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace qm::bench {

// A temporary home (with XDG data and cache inside) for the run, removed when this goes.
class PrivateHome {
 public:
  explicit PrivateHome(const std::string& name) {
    std::string pattern = "/tmp/qm-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
};

inline void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs an async function body in the shell page; its JSON result or "error: ...".
inline std::string run_in_page(const shell::Webview& page, const std::string& body) {
  std::optional<std::string> out;
  const bool asked = page.evaluate(body, [&](std::optional<std::string> json, std::optional<std::string> error) {
    out = json ? *json : "error: " + error.value_or("");
  });
  if (!asked) return "error: not evaluated";
  pump_until([&] { return out.has_value(); });
  return *out;
}

}  // namespace qm::bench
