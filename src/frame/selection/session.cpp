/*
 * Ends selection sessions and drops the reconcile grant. retire cancels a session's document on
 * its webview and posts the border's removal to the main thread. Each clear method picks which
 * sessions end_if ends and whether the grant goes.
 */
#include "frame/selection/session.h"

#include "frame/selection/issue.h"

namespace qm::frame::selection {

void Active::retire(const Active& session) {
  // A session without a webview has nothing to cancel or clear.
  if (!session.webview) return;
  const qm_webview id = session.webview->id();
  if (session.document) session.document->cancel(id);
  // The border is the main thread's: its removal hops there; a failed post leaves nothing to do.
  SelectionDocument ticket{session.document ? session.document->expected : url::Url{}, session.lease, {}, {}};
  (void)shell::App::post([id, ticket = std::move(ticket)] { ticket.clear(id); });
}

void Selections::clear_view(std::string_view label) {
  // Only sessions end here; the grant is left untouched.
  end_if([&](const Active& a) { return a.label() == label; });
}

void Selections::clear_lease(std::string_view project_root, std::string_view lease) {
  end_if([&](const Active& a) { return a.owned_by(project_root, lease); });
  grant_.with([&](std::optional<ReconcileGrant>& g) {
    // A grant for another root or lease survives.
    if (g && g->owned_by(project_root, lease)) g.reset();
  });
}

void Selections::clear_all() {
  end_if([](const Active&) { return true; });
  grant_.with([](std::optional<ReconcileGrant>& g) { g.reset(); });
}

}  // namespace qm::frame::selection
