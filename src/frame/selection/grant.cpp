/*
 * Builds a reconcile locator from a picked element's selector and source annotation, and tests
 * whether a request's copy of a grant still matches the grant stored now.
 */
#include "frame/selection/grant.h"

namespace qm::frame::selection {

std::optional<ReconcileLocator> ReconcileLocator::from_observation(const SelectionObservation& observation) {
  if (!observation.annotation) return std::nullopt;
  return ReconcileLocator{observation.selector, observation.annotation->file, observation.annotation->tag_name};
}

bool ReconcileGrant::still_stored(const std::optional<ReconcileGrant>& stored,
                                  std::chrono::steady_clock::time_point now) const {
  // Webview label, document, locator and build epoch are left out of this comparison.
  return stored && stored->owned_by(project_root, lease) && stored->instances == instances && now < stored->expiry;
}

bool ReconcileGrant::owned_by(std::string_view root, std::string_view id) const {
  return project_root == root && lease == id;
}

}  // namespace qm::frame::selection
