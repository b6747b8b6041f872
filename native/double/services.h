#pragma once
// The double of the clipboard, the folder chooser, web links, the project folder helpers and the
// links the desktop opens (native/qm/clipboard.h, services.h, links.h). It records what the core
// asks and answers what a test sets; a test plays the user closing a chooser and the desktop
// opening links. The folder helpers may be called from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // --- web links: every URL the desktop was asked to open ---
  std::vector<std::string> external_urls() const;

  // --- the folder chooser ---
  // Windows that show a chooser now.
  std::vector<qm_window> choosers() const;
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
  };
  mutable std::mutex mutex;
  std::vector<std::string> clipboard_texts_;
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
