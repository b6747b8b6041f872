#include "shell/bridge.h"

#include <array>
#include <string>

#include "contract/channels.h"
#include "shell/app.h"
#include "shell/configure.h"
#include "shell/page_bridge.h"
#include "shell/quit_gate.h"
#include "shell/subscriptions.h"
#include "shell/utf8.h"
#include "support/url.h"
#include "support/wire.h"

namespace qm::shell {

void Reply::finish(const Result<json::Value>& result) {
  qm_reply_handle* handle = handle_;
  handle_ = nullptr;
  if (result) {
    std::string text;
    text.reserve(128);
    json::write_to(text, *result);
    if (text.find('\0') != std::string::npos) {
      qm_reply(handle, nullptr, std::string(kReplyInvalid).c_str());
    } else {
      qm_reply(handle, text.c_str(), nullptr);
    }
    return;
  }
  const std::string& error = result.error();
  if (error.find('\0') != std::string::npos) {
    qm_reply(handle, nullptr, std::string(kRequestFailed).c_str());
  } else {
    qm_reply(handle, nullptr, error.c_str());
  }
}

void receive(void* context, const char* page_url, const char* body_json, qm_reply_handle* reply) {
  auto& bridge = **static_cast<std::shared_ptr<Bridge>*>(context);
  Reply r(reply);
  if (!bridge.router) {
    r.finish(fail(std::string(kNotAvailableToShell)));
    return;
  }
  bridge.router(bridge, page_url ? page_url : "", body_json ? body_json : "", std::move(r));
}

void release_bridge(void* context) { delete static_cast<std::shared_ptr<Bridge>*>(context); }

void native_router(Bridge& bridge, std::string_view page_url, std::string_view body, Reply reply) {
  namespace channels = contract::channels;
  if (!utf8::valid(page_url)) return reply.finish(fail(std::string(kInvalidOrigin)));
  const auto origin = url::parse(page_url);
  if (!origin || origin->path != "/vremo.html" || !is_app_url(*origin)) {
    return reply.finish(fail(std::string(kOriginNotAuthorized)));
  }
  const auto value = json::read(body);
  static constexpr std::array<std::string_view, 4> kNames = {"command", "channel", "args", "direction"};
  const auto members = value ? wire::structure(*value, kNames, 4) : std::nullopt;
  const auto command = members ? wire::string((*members)[0]) : std::nullopt;
  const auto channel = members ? wire::string((*members)[1]) : std::nullopt;
  const json::Value* args = members ? (*members)[2] : nullptr;
  const json::Value* direction_value = members ? (*members)[3] : nullptr;
  std::optional<channels::ChannelDirection> direction;
  bool readable = command && channel && (!args || args->is_array());
  if (readable && direction_value && !direction_value->is_null()) {
    direction = channels::read_direction(*direction_value);
    readable = direction.has_value();
  }
  if (!readable) return reply.finish(fail(std::string(page_bridge::kInvalidRequest)));
  const bool no_args = !args || args->get_array().empty();

  if (*command == "host_subscribe" && !direction && no_args &&
      channels::check_channel(*channel, channels::ChannelDirection::Event)) {
    if (*channel == kQuitRequestedChannel) {
      const auto subscribed = bridge.quit_gate->subscribe();
      if (!subscribed) return reply.finish(fail(subscribed.error()));
      return reply.finish(json::Value(nullptr));
    }
    if (!bridge.subscriptions->add(*channel)) return reply.finish(fail(std::string(kSubscriptionFailed)));
    return reply.finish(json::Value(nullptr));
  }
  if (*command == "host_invoke" && direction != channels::ChannelDirection::Event &&
      channels::check_channel(*channel, direction.value_or(channels::ChannelDirection::Invoke))) {
    // The page's answer to a quit request: approved, the application ends once the page has its reply.
    if (*channel == kQuitDecisionChannel) {
      const auto proceed = bridge.quit_gate->decide(args ? args->get_array() : json::Array{});
      if (!proceed) return reply.finish(fail(proceed.error()));
      reply.finish(json::Value(nullptr));
      if (*proceed && bridge.shell) bridge.shell->app().exit(0);
      return;
    }
    return reply.finish(fail(std::string(kServiceStopped)));
  }
  reply.finish(fail(std::string(kNotAvailableToShell)));
}

}  // namespace qm::shell
