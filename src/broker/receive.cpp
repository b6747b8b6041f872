/*
 * Routes each page message to one answer. `route` checks the page URL and origin, then parses the
 * request and applies the client-fixture policy. It then picks a handler by command: stage and
 * frame commands go to the surface, subscriptions go to the subscription set or the quit gate, and
 * invocations go to `answer_natively` or are forwarded to the sidecar. The `Reply` is moved along
 * this path and finished exactly once on each branch. Slow work runs on detached threads that own
 * the reply. The native bridge reaches this code through `receive` and `release` on a heap-held
 * `shared_ptr<Bridge>`.
 */
#include "broker/receive.h"

#include <array>
#include <utility>

#include "broker/request.h"
#include "contract/broker.h"
#include "contract/channels.h"
#include "files/plotweave_walk.h"
#include "frame/surface.h"
#include "shell/app.h"
#include "shell/appearance.h"
#include "shell/clipboard.h"
#include "files/image_drop.h"
#include "shell/main_window.h"
#include "shell/menu.h"
#include "files/project_drop.h"
#include "shell/quit_gate.h"
#include "shell/service.h"
#include "shell/subscriptions.h"
#include "sidecar/client.h"
#include "sidecar/recovery.h"
#include "sidecar/sidecar.h"
#include "support/app_url.h"
#include "support/threads.h"
#include "support/url.h"
#include "support/utf8.h"

namespace qm::broker {
namespace {

using contract::broker::BrokerMessage;
using contract::broker::BrokerResult;
using contract::channels::ChannelDirection;
using shell::Reply;

struct Timeout {
  std::string_view channel;
  std::chrono::seconds limit;
};

// Channels whose work takes the user through a browser sign-in or a long transfer.
constexpr std::array<Timeout, 15> kLongTimeouts = {{
    {"cloud:connect", std::chrono::seconds(220)},
    {"notifications:connect", std::chrono::seconds(220)},
    {"client-billing:connect", std::chrono::seconds(220)},
    {"review-session:connect", std::chrono::seconds(220)},
    {"published-review:connect", std::chrono::seconds(220)},
    {"project-directory:connect", std::chrono::seconds(220)},
    {"project-directory:join-invitation", std::chrono::seconds(220)},
    {"native-project:create", std::chrono::seconds(220)},
    {"native-project:populate", std::chrono::seconds(220)},
    {"desktop:create-project", std::chrono::seconds(220)},
    {"desktop:chatgpt-demo:connect", std::chrono::seconds(220)},
    {"desktop:chatgpt-demo:test", std::chrono::seconds(135)},
    {"desktop:git-poc:pull", std::chrono::seconds(360)},
    {"desktop:git-poc:push", std::chrono::seconds(360)},
    {"desktop:git-poc:prepare", std::chrono::seconds(360)},
}};
// Any channel missing from kLongTimeouts waits 90 seconds.
constexpr std::chrono::seconds kDefaultTimeout(90);

Result<json::Value> failure(std::string_view text) { return fail(std::string(text)); }

// Runs `work` on a thread of its own; a thread that cannot start answers at once.
template <class Work> void on_new_thread(Work&& work, Reply& reply) {
  // The reply sits in a `shared_ptr`, so it survives both paths. The thread moves it out and
  // finishes it. If the thread cannot start, the caller still holds it and finishes it with
  // kThreadRefused.
  auto held = std::make_shared<Reply>(std::move(reply));
  if (!start_detached([held, work = std::forward<Work>(work)]() mutable { work(std::move(*held)); })) {
    held->finish(fail(std::string(kThreadRefused)));
  }
}

// The quit gate checks the write before any thread starts, so a refused write is answered at once.
// The resulting save is shared with the thread through `save` until the answer is ready.
void forward(shell::Bridge& bridge, std::string channel, json::Array args, Reply reply) {
  // With no service or no sidecar, the request still takes the thread path and is answered with
  // kStoppedReopen.
  std::shared_ptr<sidecar::Sidecar> service = bridge.service ? bridge.service->sidecar() : nullptr;
  auto checked = bridge.quit_gate->write(channel, args);
  if (!checked) return reply.finish(fail(std::move(checked.error())));
  auto save = std::make_shared<std::optional<shell::SourceSave>>(std::move(*checked));
  on_new_thread(
      [service = std::move(service), wait = bridge.wait_answer, channel = std::move(channel), args = std::move(args),
       save](Reply r) mutable {
        // The timeout comes from the exact channel name. For example, "desktop:git-poc:push" waits
        // 360 seconds, while an unlisted channel waits 90.
        Result<json::Value> answer = service ? sidecar::request(service, wait, channel, std::move(args),
                                                                forwarded_caller(), answer_timeout(channel))
                                             : failure(sidecar::recovery::kStoppedReopen);
        // The thread gives up its sidecar reference before the answer goes out.
        service.reset();
        // The save no longer counts once the page can react to the answer, e.g. by quitting.
        save->reset();
        r.finish(answer);
      },
      reply);
}

// The page channels the shell answers by itself; false when the channel is not one of them.
bool answer_natively(shell::Bridge& bridge, const std::string& channel, json::Array& args, std::string_view body,
                     Reply& reply) {
  if (channel == "shell-menu:state") {
    reply.finish(bridge.menu->receive(args));
    return true;
  }
  // The page is answered with null before the exit is posted. The exit runs later on the app loop,
  // and only when the gate reports a yes.
  if (channel == "shell-quit:decision") {
    auto decided = bridge.quit_gate->decide(args);
    if (!decided) {
      reply.finish(fail(std::move(decided.error())));
      return true;
    }
    reply.finish(json::Value(nullptr));
    if (*decided) {
      shell::App& app = bridge.shell->app();
      (void)shell::App::post([&app] { app.exit(0); });
    }
    return true;
  }
  if (channel == "desktop:plotweave-walk") {
    // A recording is checked and written on a thread of its own; every other answer needs no file.
    if (!bridge.walk_store || args.empty()) {
      reply.finish(shell::plotweave_walk::receive(bridge.walk_store, args, body));
      return true;
    }
    on_new_thread([store = bridge.walk_store, args = std::move(args), body = std::string(body)](Reply r) {
      r.finish(shell::plotweave_walk::receive(store, args, body));
    }, reply);
    return true;
  }
  if (channel == "desktop:shell-background") {
    reply.finish(shell::appearance::receive(bridge.shell, args));
    return true;
  }
  // Answered here only while the sidecar is in the Failed state and holds an incident. Otherwise
  // the function returns false and the request is forwarded. Any arguments are refused, and the
  // answer is a one-element array holding the incident.
  if (channel == "desktop:diagnostics:list") {
    const auto service = bridge.service ? bridge.service->sidecar() : nullptr;
    if (!service || service->state() != sidecar::Sidecar::State::Failed) return false;
    auto incident = service->incident();
    if (!incident) return false;
    if (!args.empty()) {
      reply.finish(failure(QM_SHELL_REQUEST_INVALID));
    } else {
      reply.finish(json::Value(json::Array{std::move(*incident)}));
    }
    return true;
  }
  if (channel == "desktop:clipboard-write-text") {
    reply.finish(shell::clipboard::receive(args));
    return true;
  }
  // The image-drop read runs on its own thread, and the `drops` pointer is captured by copy.
  if (channel == "desktop:plotweave-image-drop-read") {
    on_new_thread([drops = bridge.image_drops, args = std::move(args)](Reply r) { r.finish(drops->invoke(args)); },
                  reply);
    return true;
  }
  return false;
}

// Under the client-fixture policy, both stage and frame commands are refused, as are these two
// channels, whatever the direction.
bool fixture_refuses(const Request& request) {
  return request.command == "stage_invoke" || request.command == "frame_invoke" ||
         request.channel == "desktop:clipboard-write-text" || request.channel == "desktop:plotweave-image-drop-read";
}

}  // namespace

// A linear scan with exact, case-sensitive comparison against the fifteen entries.
std::chrono::seconds answer_timeout(std::string_view channel) {
  for (const Timeout& t : kLongTimeouts) {
    if (t.channel == channel) return t.limit;
  }
  return kDefaultTimeout;
}

// The same caller is used for every forwarded request: the shell webview, the main frame, the app
// page and the main window labels.
contract::caller::HostCaller forwarded_caller() {
  return contract::caller::HostCaller{std::string(shell::kShellWebviewLabel), contract::caller::FrameKind::Main,
                                      std::string(app_url::kPage), std::string(shell::kMainWindowLabel)};
}

namespace {

// UTF-8 validity is checked before URL parsing. The origin is checked before the body is read, so
// a message from another page is refused without its body being parsed.
void route(shell::Bridge& bridge, std::string_view page_url, std::string_view body, Reply reply) {
  if (!utf8::valid(page_url)) return reply.finish(failure(shell::kInvalidOrigin));
  const auto origin = url::parse(page_url);
  if (!origin || !app_url::is_app_page(*origin)) {
    return reply.finish(failure(shell::kOriginNotAuthorized));
  }
  auto request = read_request(body);
  if (!request) return reply.finish(failure(QM_SHELL_REQUEST_INVALID));
  if (bridge.client_fixture_policy && fixture_refuses(*request)) return reply.finish(failure(kClientFixtureRefused));

  const std::string& command = request->command;
  const bool no_direction = !request->direction;
  // Every branch except host_invoke requires that no direction was sent. `stage_invoke` is
  // answered synchronously, while `frame_invoke` hands the reply over to the surface.
  if (command == "stage_invoke" && no_direction) {
    return reply.finish(bridge.surface->stage_command(request->channel, request->args, *bridge.stage));
  }
  if (command == "frame_invoke" && no_direction) {
    return bridge.surface->invoke_stage_frame(request->channel, std::move(request->args), std::move(reply));
  }
  // A subscription needs empty arguments and a channel valid as an Event. "shell-quit:requested"
  // goes to the quit gate and not to the subscription set.
  if (command == "host_subscribe" && no_direction && request->args.empty() &&
      contract::channels::check_channel(request->channel, ChannelDirection::Event)) {
    if (request->channel == "shell-quit:requested") {
      auto subscribed = bridge.quit_gate->subscribe();
      return reply.finish(subscribed ? Result<json::Value>(json::Value(nullptr)) : fail(subscribed.error()));
    }
    if (!bridge.subscriptions->add(request->channel)) return reply.finish(failure(shell::kSubscriptionFailed));
    return reply.finish(json::Value(nullptr));
  }
  // A missing direction counts as Invoke, and an explicit Event direction is refused. Any request
  // matching no branch gets kNotAvailableToShell.
  if (command == "host_invoke" && request->direction != ChannelDirection::Event &&
      contract::channels::check_channel(request->channel, request->direction.value_or(ChannelDirection::Invoke))) {
    if (answer_natively(bridge, request->channel, request->args, body, reply)) return;
    return forward(bridge, std::move(request->channel), std::move(request->args), std::move(reply));
  }
  reply.finish(failure(shell::kNotAvailableToShell));
}

}  // namespace

// Null strings are treated as empty and go through the same checks. The context is dereferenced
// twice: once for the heap `shared_ptr`, then for the Bridge.
void receive(void* context, const char* page_url, const char* body_json, qm_reply_handle* reply) {
  route(**static_cast<std::shared_ptr<shell::Bridge>*>(context), page_url ? page_url : "", body_json ? body_json : "",
        Reply(reply));
}

// Deletes only the heap `shared_ptr`, dropping the native bridge's reference. The Bridge lives on
// while other references remain.
void release(void* context) { delete static_cast<std::shared_ptr<shell::Bridge>*>(context); }

}  // namespace qm::broker
