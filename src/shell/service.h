#pragma once
// The seam to the local Desktop service. The set-up step starts the service through a
// `ServiceStarter` and keeps what it answers as the application's registered service; the run
// events and the page-load hook reach it only through `DesktopService`.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace qm::sidecar {
class Sidecar;
}

namespace qm::frame {
class Surface;
}
namespace qm::media {
class RasterPreview;
}

namespace qm::shell::board_backup::output {
class Outputs;
}

namespace qm::shell {

class Credentials;
class ImageDrops;
class ProjectDrops;
class Subscriptions;
class Webview;
class Window;

// The handles the service's reader passes along with every event and host-call.
struct DispatchContext {
  std::shared_ptr<Webview> shell;
  std::shared_ptr<Window> window;
  std::shared_ptr<Credentials> credentials;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<frame::Surface> surface;
  std::shared_ptr<ProjectDrops> project_drops;
  std::shared_ptr<ImageDrops> image_drops;
  std::shared_ptr<media::RasterPreview> raster_preview;
  std::shared_ptr<board_backup::output::Outputs> outputs;
  // The profile directory, which no project-folder operation may touch.
  std::string profile;
};

// What the service's reader needs once the service stops unexpectedly.
struct DisconnectHook {
  std::shared_ptr<Window> window;
  std::shared_ptr<frame::Surface> surface;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<Webview> shell;
};

struct ServiceLaunch {
  std::string resource_directory;
  std::string profile;
  std::vector<std::string> fixture_arguments;
  DispatchContext dispatch;
  DisconnectHook disconnect;
};

class DesktopService {
 public:
  virtual ~DesktopService() = default;
  // Ends the service at the application's exit.
  virtual void stop() = 0;
  // Tells the service that the page's review document is replaced (every page-load start).
  virtual void reset_review_document() = 0;
  // Hands an application link ("quillmere:...") to the service as a project-link message.
  virtual Result<void> send_project_link(std::string url);
  // The running service process's record, for forwarding page requests; none when there is none.
  virtual std::shared_ptr<sidecar::Sidecar> sidecar() const { return nullptr; }
};

using ServiceStarter = std::function<Result<std::shared_ptr<DesktopService>>(ServiceLaunch)>;

// Starts nothing: the service it answers does nothing. Stands in while the application has no
// service process to start.
ServiceStarter no_service();

}  // namespace qm::shell
