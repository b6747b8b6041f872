#pragma once
// The folders that WebKit's sandbox leaves in the user's runtime folder. For every process it starts
// in bubblewrap (a web process, or the D-Bus proxy beside it), WebKit makes
// "<runtime>/.flatpak/webkit-<pid of the process that started it>-<n>", and bubblewrap writes
// "bwrapinfo.json" there with the pid of the sandbox's first process. Nothing removes the folder when
// the sandbox ends, and each run has a pid of its own, so they pile up run after run.
//
// The rules by which this process removes its own, and only its own:
// - ours: the name is "webkit-<our pid>-<digits>", it is a folder (not a link), and it was not there
//   yet when we looked before starting our first sandbox (an earlier process with our pid left it);
// - ended: the process that "bwrapinfo.json" names is gone (a folder whose process is unknown yet,
//   or still running, stays);
// - reached only through descriptors: below the runtime folder, ".flatpak" and the folder in it are
//   opened without following a link, what is inside is unlinked (a link itself, never what it points
//   to), and a folder inside is never entered.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.h"

namespace qm::sandbox_folders {

// A sandbox of ours that still runs: its folder's name, and a descriptor of its process that
// becomes readable when the process ends.
struct Running {
  std::string name;
  Fd process;
};

class Folders {
 public:
  // The folders under the runtime folder `runtime` (as the environment names it, the way WebKit
  // finds it) for the process `launcher`. The ones with its pid that are there already are noted:
  // none of them is ours.
  Folders(std::string runtime, pid_t launcher);

  // Removes each folder of ours whose sandbox has ended; hands back the ones still running.
  std::vector<Running> sweep();

  // Removes the folder of `sandbox` once its process has ended; whether it went.
  bool remove_ended(const Running& sandbox);

  // Leaves a small process behind that waits for each of `running` to end, for `limit` at most, and
  // removes its folder then; its pid, or 0 when there is nothing to wait for or it could not start.
  // The sandboxes still running at exit end only after this process has gone (their connection to
  // it closes then), so it cannot remove their folders by itself.
  pid_t remove_after_exit(const std::vector<Running>& running, std::chrono::milliseconds limit);

 private:
  bool ours(std::string_view name) const;
  Fd open_flatpak() const;

  std::string runtime_;
  pid_t launcher_;
  std::vector<std::string> earlier_;
};

}  // namespace qm::sandbox_folders
