#pragma once
// What the gui tests may change in the file panels: how long the board backup save panel stays
// open before it closes itself (60 s).
#include <atomic>

namespace qm::gtk {

extern std::atomic<unsigned> g_save_panel_limit_ms;

}  // namespace qm::gtk
