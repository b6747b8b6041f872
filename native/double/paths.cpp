// The double's directories, as a test sets them.
#include "double/impl.h"
#include "qm/paths.h"

using qm::platform_double::Platform;

extern "C" {

// Returns false without calling the sink while the test has set no directory. Otherwise it hands
// the sink the directory's bytes and length.
bool qm_paths_user_data_directory(qm_text_sink sink, void* context) {
  const auto& dir = Platform::get().user_data_directory;
  if (!dir) return false;
  sink(context, dir->data(), dir->size());
  return true;
}

// The resource directory follows the same rule.
bool qm_paths_resource_directory(qm_text_sink sink, void* context) {
  const auto& dir = Platform::get().resource_directory;
  if (!dir) return false;
  sink(context, dir->data(), dir->size());
  return true;
}

}  // extern "C"
