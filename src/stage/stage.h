#pragma once
// The native drawing stage over the main window. The stage itself comes with its feature; until
// then it is made by the set-up step and handed to the page bridge, and holds nothing.
#include <memory>

namespace qm::shell {
class Webview;
class Window;
}  // namespace qm::shell

namespace qm::stage {

class Stage {
 public:
  Stage(const shell::Window&, const std::shared_ptr<shell::Webview>&) {}
};

}  // namespace qm::stage
