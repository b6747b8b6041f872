/*
 * Compares paths component by component, so "/a//./b" and "/a/b" count as the same path;
 * containment is decided on those component lists.
 */
#include "capture/source_path.h"

namespace qm::frame::source_path {

// Example: "/a//./b/" gives ["a", "b"]. ".." is kept as a component, so that `inside` can refuse
// it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool inside(std::string_view root, std::string_view path, bool strictly) {
  if (!root.starts_with('/') || !path.starts_with('/')) return false;
  const auto parts = components(path);
  const auto base = components(root);
  // A root of "/" has no components, so any absolute path lies inside it.
  if (parts.size() < base.size() || (strictly && parts.size() == base.size())) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (parts[i] != base[i]) return false;
  }
  for (const auto part : parts) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace qm::frame::source_path
