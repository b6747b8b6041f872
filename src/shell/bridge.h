#pragma once
// The context of the native page bridge (`Bridge`), the reply handle of one page message and the
// road a message takes once the bridge has admitted it.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "qm/shell.h"
#include "sidecar/client.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame {
class Surface;
}
namespace qm::stage {
class Stage;
}

namespace qm::shell::plotweave_walk {
struct Store;
}

namespace qm::shell {

using stage::Stage;
class ApplicationMenu;
class DesktopService;
class ImageDrops;
class QuitGate;
class Subscriptions;
class Webview;

// One page message's answer, finished exactly once from whichever thread holds it at the end.
class Reply {
 public:
  explicit Reply(qm_reply_handle* handle) : handle_(handle) {}
  Reply(Reply&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;

  void finish(const Result<json::Value>& result);

 private:
  qm_reply_handle* handle_;
};

inline constexpr std::string_view kRequestFailed = "The Desktop request failed.";

// Waits for the service's answer to a forwarded request for at most the given time.
using AnswerWait = sidecar::AnswerWait;

struct Bridge {
  std::shared_ptr<Webview> shell;
  std::shared_ptr<DesktopService> service;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<stage::Stage> stage;
  std::shared_ptr<frame::Surface> surface;
  std::shared_ptr<ApplicationMenu> menu;
  std::shared_ptr<ImageDrops> image_drops;
  std::shared_ptr<QuitGate> quit_gate;
  // Where walk recordings are kept. The application sets none, so walk recording is unavailable;
  // only a test configuration provides one.
  std::shared_ptr<const plotweave_walk::Store> walk_store;
  // The client fixture's restrictions; never on in this application.
  bool client_fixture_policy = false;
  // Empty waits on the clock; tests make the time pass at once.
  AnswerWait wait_answer;
};

// Where the front end's build puts the two scripts the native page bridge injects into the shell
// page, among the embedded assets: the carrier for the bridge's private world and the page world's
// `window.webkit.messageHandlers.quillmereHost`.
inline constexpr std::string_view kBridgeCarrierScript = "/injected/bridge-carrier.js";
inline constexpr std::string_view kBridgePageScript = "/injected/bridge-page.js";

inline constexpr std::string_view kInvalidOrigin = "The Desktop shell has an invalid origin.";
inline constexpr std::string_view kOriginNotAuthorized = "The Desktop shell origin is not authorized.";
inline constexpr std::string_view kNotAvailableToShell = "This Desktop operation is not available to the shell.";
inline constexpr std::string_view kSubscriptionFailed = "The Desktop event subscription failed.";

}  // namespace qm::shell
