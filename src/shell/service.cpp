/*
 * Supplies the base project-link answer and a service that does nothing; no_service ignores its
 * launch and answers a fresh one on each call.
 */
#include "shell/service.h"

#include "sidecar/sidecar.h"

namespace qm::shell {

// Refuses with the stopped-service sentence unless a service overrides it.
Result<void> DesktopService::send_project_link(std::string) {
  return fail(std::string(sidecar::kServiceStopped));
}

namespace {

class NoService final : public DesktopService {
 public:
  void stop() override {}
  void reset_review_document() override {}
};

}  // namespace

ServiceStarter no_service() {
  return [](ServiceLaunch) -> Result<std::shared_ptr<DesktopService>> {
    return std::shared_ptr<DesktopService>(std::make_shared<NoService>());
  };
}

}  // namespace qm::shell
