#pragma once
// The double of the clipboard (with the stage's paste reads), the folder chooser, web links, the project folder helpers and the
// links the desktop opens (native/qm/clipboard.h, services.h, links.h). It records what the core
// asks and answers what a test sets; a test plays the user closing a chooser and the desktop
// opening links. The folder helpers may be called from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qm/board_backup.h"
#include "qm/clipboard.h"
#include "qm/links.h"
#include "qm/services.h"

namespace qm::platform_double {

struct FolderCall {
  std::string action;  // "open", "reveal" or "trash"
  std::string path;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::string> profile;
};

class Services {
 public:
  static Services& get();
  // Answers every chooser still open with none and forgets everything.
  void reset();

  // --- what the platform answers ---
  bool clipboard_accepts = true;
  bool opens_external = true;
  bool folder_helpers_succeed = true;
  bool links_reach_the_application = true;

  // --- the clipboard: every text it took, in order ---
  std::vector<std::string> clipboard_texts() const;
  // What the clipboard holds now, as bytes (the last text written, or what a test puts there).
  std::optional<std::string> clipboard_contents;
  // Whether the canvas view owns clipboard actions, asked by qm_clipboard_read_stage_drawing's guard.
  bool canvas_owns_clipboard = true;
  // Reads wait for finish_clipboard_read() instead of ending at once, as a real clipboard's do.
  bool defer_clipboard_reads = false;
  // Ends the oldest waiting read with what the clipboard holds then; false when none waits.
  bool finish_clipboard_read();
  std::size_t waiting_clipboard_reads() const;

  // --- web links: every URL the desktop was asked to open ---
  std::vector<std::string> external_urls() const;

  // --- the folder chooser and the board backup panels (a window shows one at a time) ---
  // Windows that show a chooser or panel now.
  std::vector<qm_window> choosers() const;
  // What a window shows: "folder", "save-backup" (with its preset name) or "open-backup".
  struct Shown {
    std::string kind;
    std::string name;
  };
  std::optional<Shown> shown(qm_window window) const;
  // The user closes the window's chooser: with a path it was accepted, with none cancelled. False
  // when the window shows none.
  bool close_chooser(qm_window window, std::optional<std::string> path);

  // --- project folders: every helper call, in order ---
  std::vector<FolderCall> folder_calls() const;
  // Records one helper call and answers for the helper.
  bool folder_helper(const char* action, const char* path, std::int64_t device, std::uint64_t inode,
                     const char* profile);

  // --- links ---
  // The identifier the application registered under, once it asked for links.
  std::optional<std::string> links_application_id() const;
  // The desktop opens links with the application: they reach the receiver when one is set.
  void open_links(const std::vector<std::string>& urls);

  // For the double's own functions.
  struct Chooser {
    qm_window window;
    void* context;
    qm_folder_selected selected;
    std::string kind = "folder";
    std::string name;
  };
  // Shows a chooser or panel for the window, or answers none at once.
  void show(Chooser chooser);
  mutable std::mutex mutex;
  std::vector<std::string> clipboard_texts_;
  struct ClipboardRead {
    qm_clipboard_guard guard;
    qm_clipboard_drawing_read done;
    void* context;
  };
  std::vector<ClipboardRead> clipboard_reads_;
  void end_clipboard_read(const ClipboardRead& read);
  std::vector<std::string> external_urls_;
  std::vector<Chooser> choosers_;
  std::vector<FolderCall> folder_calls_;
  std::optional<std::string> links_id_;
  qm_links_opened links_receiver_ = nullptr;
  void* links_context_ = nullptr;

 private:
  Services() = default;
};

}  // namespace qm::platform_double
