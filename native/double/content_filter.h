#pragma once
// The double of compiled content rule lists (qm/content_filter.h). Nothing is compiled and nothing
// touches the disk: every compilation is recorded with its folder, a test finishes it with a list
// or with a compile error, and the records say which folders still exist and what every list and
// configuration is. Forgets everything with Platform::reset, ending compilations still running with
// an error (lists and configurations still held stay valid and simply stop counting).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qm/content_filter.h"

namespace qm::platform_double {

class ContentFilters {
 public:
  static ContentFilters& get();
  void reset();

  // --- what the platform answers ---
  // The temporary directory cannot take a new folder: compilations fail at once.
  bool unwritable_folder = false;

  // --- records ---
  struct Compile {
    std::string folder_template;
    std::string identifier;
    std::string rules_json;
    std::string folder;  // the folder created for it
    bool on_main_thread = false;
    bool answered = false;
    void* context = nullptr;
    qm_content_filter_compiled compiled = nullptr;
  };
  // Every compilation that was started (failed ones before their folder was made are counted in
  // `refused`).
  std::vector<Compile> compiles;
  std::size_t refused = 0;
  // Folders that exist now.
  std::set<std::string> folders;
  // Lists and configurations not given back yet.
  std::size_t live_filters = 0;
  std::size_t live_configurations = 0;

  // Finishes the compilation with the given index: with its list, or (false) with a compile error.
  void complete(std::size_t index, bool ok);
  // The index of the compilation whose list a configuration holds; none for an unknown handle.
  std::optional<std::size_t> compile_of(qm_webview_configuration configuration) const;

  // For the double's own functions.
  struct Folder;
  std::shared_ptr<Folder> make_folder(std::string name);
  std::uint64_t generation() const { return generation_; }

 private:
  ContentFilters() = default;
  std::uint64_t generation_ = 0;
};

}  // namespace qm::platform_double
