#pragma once
// The path rules that the reads and captures of saved pages share for what the service names in a
// project: path components as a path comparison sees them, and a path inside the project.
#include <string_view>
#include <vector>

namespace qm::frame::source_path {

// The path's components: empty ones and "." dropped, as a path comparison sees them.
std::vector<std::string_view> components(std::string_view path);

// Whether the absolute `path` lies inside the absolute `root` (component by component), has no
// ".." component and, when `strictly`, is not the root itself.
bool inside(std::string_view root, std::string_view path, bool strictly);

}  // namespace qm::frame::source_path
