/*
 * Builds the ServiceStarter that launches the bundled sidecar and wraps the started record in a
 * DesktopService. Each broker message from the sidecar is passed to `dispatch` with the launch's
 * dispatch context. An unexpected stop runs `service_disconnected` with the launch's disconnect
 * hook. SidecarService holds the record and forwards each override to it.
 */
#include "broker/service.h"

#include "broker/dispatch.h"
#include "broker/emit.h"
#include "frame/surface.h"
#include "shell/agency_dock.h"
#include "shell/app.h"
#include "shell/subscriptions.h"

namespace qm::broker {
namespace {

using contract::broker::BrokerMessage;

class SidecarService final : public shell::DesktopService {
 public:
  explicit SidecarService(std::shared_ptr<sidecar::Sidecar> record) : record_(std::move(record)) {}
  void stop() override { record_->stop(); }
  void reset_review_document() override { record_->reset_review_document(); }
  // The URL travels in a ProjectLink message stamped with the current protocol version.
  Result<void> send_project_link(std::string url) override {
    return record_->write(BrokerMessage{BrokerMessage::ProjectLink{contract::broker::kProtocolVersion, std::move(url)}});
  }
  std::shared_ptr<sidecar::Sidecar> sidecar() const override { return record_; }

 private:
  std::shared_ptr<sidecar::Sidecar> record_;
};

}  // namespace

// An array holding a single null is applied to the Dock, and the result is ignored. Board Play is
// retired through a post to the app loop, while fullscreen is retired directly. The page is told
// only if it has subscribed to the diagnostics channel.
void service_disconnected(const shell::DisconnectHook& hook, const json::Value& incident) {
  (void)shell::agency_dock::apply(hook.window, json::Array{nullptr}, [](Result<void>) {});
  if (hook.surface) {
    (void)shell::App::post([surface = hook.surface] { surface->retire_board_play(); });
    hook.surface->retire_fullscreen();
  }
  if (hook.subscriptions && hook.subscriptions->contains("desktop:diagnostics:changed")) {
    (void)emit_shell(hook.shell, "desktop:diagnostics:changed", json::Array{incident});
  }
}

shell::ServiceStarter sidecar_service(sidecar::StopTimes times) {
  return [times](shell::ServiceLaunch launch) -> Result<std::shared_ptr<shell::DesktopService>> {
    std::optional<sidecar::FixtureArguments> fixture;
    // Fixture mode needs exactly five arguments. Four or six arguments start the service with no
    // fixture.
    if (launch.fixture_arguments.size() == 5) {
      fixture.emplace();
      for (std::size_t i = 0; i < 5; ++i) (*fixture)[i] = launch.fixture_arguments[i];
    }
    // The dispatch context is copied, so the message callback keeps it by value for as long as the
    // sidecar calls it.
    auto dispatch_context = launch.dispatch;
    auto started = sidecar::Sidecar::start(
        launch.resource_directory, launch.profile, fixture,
        [dispatch_context](std::shared_ptr<sidecar::Sidecar> record, BrokerMessage message) {
          dispatch(dispatch_context, std::move(record), std::move(message));
        },
        [hook = launch.disconnect](const json::Value& incident) { service_disconnected(hook, incident); }, times);
    if (!started) return fail(started.error());
    return std::shared_ptr<shell::DesktopService>(std::make_shared<SidecarService>(std::move(*started)));
  };
}

}  // namespace qm::broker
