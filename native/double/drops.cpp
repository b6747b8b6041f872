// File drops backed by records: a test drops, the hook hears it at once.
#include "double/drops.h"

#include "double/double.h"

namespace qm::platform_double {

// Built once and never destroyed; it registers its reset with Platform, as the other doubles do.
Drops& Drops::get() {
  static Drops* drops = [] {
    auto* d = new Drops();
    Platform::get().also_reset([d] { d->reset(); });
    return d;
  }();
  return *drops;
}

void Drops::reset() {
  // The hooks are moved out and the map emptied before any release runs, so a release callback
  // already sees no webview as observed.
  const auto hooks = std::move(hooks_);
  hooks_.clear();
  for (const auto& [id, h] : hooks) {
    if (h.release) h.release(h.context);
  }
}

bool Drops::drop(qm_webview webview, const std::vector<std::string>& items, double x, double y) {
  const auto it = hooks_.find(webview);
  // Needs both a registered hook and a live webview; a hook left behind by a destroyed webview is
  // not called.
  if (it == hooks_.end() || Platform::get().webview(webview) == nullptr) return false;
  std::vector<qm_dropped_item> list;
  // The items point into the caller's strings and stay valid only during the synchronous call to
  // dropped.
  for (const auto& item : items) list.push_back({item.data(), item.size()});
  it->second.dropped(it->second.context, list.data(), list.size(), x, y);
  return true;
}

}  // namespace qm::platform_double

extern "C" {

bool qm_webview_observe_drops(qm_webview webview, const qm_drop_hooks* hooks) {
  auto& d = qm::platform_double::Drops::get();
  // Refuses null hooks, hooks without a dropped callback, unknown webviews and a second
  // registration for a webview; the first registration stays.
  if (hooks == nullptr || hooks->dropped == nullptr || qm::platform_double::Platform::get().webview(webview) == nullptr ||
      d.observed(webview)) {
    return false;
  }
  d.hooks_.emplace(webview, *hooks);
  return true;
}

}  // extern "C"
