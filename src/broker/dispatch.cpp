#include "broker/dispatch.h"

#include <array>
#include <utility>

#include "broker/emit.h"
#include "broker/project_folder.h"
#include "contract/channels.h"
#include "contract/unavailable.h"
#include "qm/app.h"
#include "frame/surface.h"
#include "qm/services.h"
#include "shell/agency_dock.h"
#include "shell/app.h"
#include "shell/board_backup.h"
#include "shell/credentials.h"
#include "shell/image_drop.h"
#include "shell/project_drop.h"
#include "shell/subscriptions.h"
#include "sidecar/sidecar.h"
#include "support/threads.h"
#include "support/url.h"
#include "support/utf8.h"

namespace qm::broker {
namespace {

using contract::broker::BrokerMessage;
using contract::broker::BrokerResult;
using Service = std::shared_ptr<sidecar::Sidecar>;

BrokerResult to_result(Result<json::Value> outcome) {
  if (outcome) return BrokerResult::success(std::move(*outcome));
  return BrokerResult::failure(std::move(outcome.error()));
}

// Starts `work` on a short thread of its own; when the system refuses a thread, runs `refused`.
template <class Work, class Refused> void spawn(Work&& work, Refused&& refused) {
  if (!start_detached(std::forward<Work>(work))) refused();
}

// Writes the host-reply on this thread; on the main thread it may not wait on the service for long.
void reply_here(const Service& service, std::string id, BrokerResult result) {
  std::optional<std::chrono::milliseconds> limit;
  if (qm_app_on_main_thread()) limit = sidecar::kMainThreadWriteLimit;
  service->reply(std::move(id), std::move(result), limit);
}

void refuse(const Service& service, const std::string& id) {
  service->reply(id, BrokerResult::failure(std::string(kNativeUnavailable)));
}

// Runs `work` on the main thread; a refused post answers with the refusal on this thread.
template <class Work> void on_main(const Service& service, const std::string& id, Work&& work) {
  if (!shell::App::post(std::forward<Work>(work))) refuse(service, id);
}

// Runs `work` on a new worker thread; a refused thread answers with the refusal on this thread.
template <class Work> void on_worker(const Service& service, const std::string& id, Work&& work) {
  spawn(std::forward<Work>(work), [&] { refuse(service, id); });
}

// --- argument shapes ---

bool all_strings(const json::Array& args, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (!args[i].is_string()) return false;
  }
  return true;
}
// `n` strings and nothing else.
bool strings(const json::Array& args, std::size_t n) { return args.size() == n && all_strings(args, 0, n); }
// `n` strings followed by one value of any kind.
bool strings_then_value(const json::Array& args, std::size_t n) {
  return args.size() == n + 1 && all_strings(args, 0, n);
}
bool strings_then_integer(const json::Array& args, std::size_t n) {
  return strings_then_value(args, n) && is_unsigned_integer(args[n]);
}

enum class Answer { Unit, Spawning, Direct };

// The operations whose feature this build does not carry: the shape is checked as for the real
// operation, and the host-call is answered through the callback the operation would have used.
struct Unbuilt {
  std::string_view channel;
  bool (*shape)(const json::Array&);
  bool worker;  // the operation would start on a new worker thread
  Answer answer;
};

bool any(const json::Array&) { return true; }
bool none(const json::Array& a) { return a.empty(); }
bool one_value(const json::Array& a) { return a.size() == 1; }
bool two_strings(const json::Array& a) { return strings(a, 2); }
bool three_strings(const json::Array& a) { return strings(a, 3); }
bool one_string_value(const json::Array& a) { return strings_then_value(a, 1); }
bool two_strings_value(const json::Array& a) { return strings_then_value(a, 2); }
bool three_strings_value(const json::Array& a) { return strings_then_value(a, 3); }
bool two_strings_integer(const json::Array& a) { return strings_then_integer(a, 2); }
bool string_boolean(const json::Array& a) { return a.size() == 2 && a[0].is_string() && a[1].is_bool(); }
bool play(const json::Array& a) {
  return (a.size() == 1 && a[0].is_string()) || (a.size() == 2 && a[0].is_string() && a[1] == json::Value(true));
}

constexpr std::array<Unbuilt, 15> kUnbuilt = {{
    {"native:save-plotweave-backup", any, false, Answer::Direct},
    {"native:choose-plotweave-backup", none, false, Answer::Direct},
    {"native:prepare-raster-preview", any, false, Answer::Spawning},
    {"native:publish-generated-project", one_value, true, Answer::Unit},
    {"native:verify-build-page", two_strings, true, Answer::Direct},
    {"native:register-stage-bootstrap", two_strings_value, false, Answer::Unit},
    {"native:open-stage-hand", two_strings_value, false, Answer::Unit},
    {"native:observe-appearance", two_strings_value, false, Answer::Direct},
    {"native:brand-specimen", one_value, false, Answer::Direct},
    {"native:project-token-css", two_strings_integer, false, Answer::Direct},
    {"native:observe-reconstruction", two_strings_integer, false, Answer::Direct},
    {"native:preview-fullscreen-open", any, false, Answer::Spawning},
    {"native:preview-fullscreen-state", any, false, Answer::Spawning},
    {"native:preview-fullscreen-close", any, false, Answer::Spawning},
    {"native:preview-fullscreen-revoke", any, false, Answer::Spawning},
}};

using CaptureHandler = bool (*)(const std::shared_ptr<frame::Surface>&, const json::Array&, ValueCallback);
CaptureHandler capture_handler(std::string_view channel) {
  if (channel == "native:project-thumbnail") return frame::thumbnail::project_thumbnail;
  if (channel == "native:catalogue-thumbnail") return frame::thumbnail::catalogue_thumbnail;
  if (channel == "native:project-artboard") return frame::thumbnail::project_artboard;
  return nullptr;
}

void answer_unbuilt(const Unbuilt& row, const Service& service, const std::string& id) {
  const std::string text(contract::kFeatureUnavailable);
  switch (row.answer) {
    case Answer::Unit:
      return frame_reply(service, id)(fail(text));
    case Answer::Spawning:
      return spawning_reply(service, id)(fail(text));
    case Answer::Direct:
      return direct_reply(service, id)(fail(text));
  }
}

void dispatch_event(const shell::DispatchContext& context, BrokerMessage::Event event) {
  if (event.channel == "desktop:state-changed" && event.args.size() == 1) {
    if (context.surface) context.surface->observe_state(event.args[0]);
    if (context.image_drops) context.image_drops->observe_project(event.args[0]);
  }
  if (!contract::channels::check_channel(event.channel, contract::channels::ChannelDirection::Event)) return;
  if (!context.subscriptions || !context.subscriptions->contains(event.channel)) return;
  (void)emit_shell(context.shell, event.channel, std::move(event.args));
}

void choose_folder(const shell::DispatchContext& context, const Service& service, const std::string& id) {
  on_main(service, id, [window = context.window, service, id] {
    auto* reply = new FolderReply{service, id};
    if (!window || window->id() == 0) return folder_unavailable(reply);
    qm_choose_project(window->id(), reply,
                      [](void* raw, const char* path) { folder_selected(static_cast<FolderReply*>(raw), path); });
  });
}

enum class FolderAction { Open, Reveal, Trash };

void act_on_folder(const shell::DispatchContext& context, const Service& service, const std::string& id,
                    const json::Array& args, FolderAction action) {
  if (args.size() != 1) return refuse(service, id);
  auto folder = project_folder::ProjectFolder::parse(args[0]);
  if (!folder) return refuse(service, id);
  auto done = frame_reply(service, id);
  if (action == FolderAction::Trash) {
    return on_worker(service, id, [folder = std::move(*folder), done, profile = context.profile] {
      done(folder.trash(profile));
    });
  }
  on_main(service, id, [folder = std::move(*folder), done, action, profile = context.profile] {
    done(action == FolderAction::Open ? folder.open(profile) : folder.reveal(profile));
  });
}

// Play and its three ends; every shape but the channel's own is refused without calling in.
void play_call(const shell::DispatchContext& context, const Service& service, const std::string& id,
               std::string_view channel, const json::Array& args) {
  const bool shaped = channel == "native:play-preview"             ? play(args)
                      : channel == "native:open-site-route"        ? two_strings(args)
                      : channel == "native:close-composition-play" ? string_boolean(args)
                                                                   : none(args);
  if (!shaped) return refuse(service, id);
  auto done = frame_reply(service, id);
  const auto& surface = context.surface;
  if (!surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  if (channel == "native:play-preview") return surface->play(args[0].get_string(), args.size() == 2, std::move(done));
  // The project root comes first, then the page.
  if (channel == "native:open-site-route") {
    return surface->open_site_route(args[0].get_string(), args[1].get_string(), std::move(done));
  }
  if (channel == "native:close-composition-play") {
    return surface->close_composition_play(args[0].get_string(), args[1].get_bool(), std::move(done));
  }
  surface->hide_with_restoration(channel == "native:close-preview", std::nullopt, std::move(done));
}

}  // namespace

bool is_unsigned_integer(const json::Value& value) {
  return value.is_uint64() || (value.is_int64() && value.get_int64() >= 0);
}

std::optional<std::string> external_link(const json::Array& args) {
  if (args.size() != 1 || !args[0].is_string()) return std::nullopt;
  const auto link = url::parse(args[0].get_string());
  if (!link || (link->scheme != "http" && link->scheme != "https")) return std::nullopt;
  if (!link->host || !link->username.empty() || !link->password.empty()) return std::nullopt;
  if (link->href.find('\0') != std::string::npos) return std::nullopt;
  return link->href;
}

UnitCallback frame_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<void> outcome) {
    BrokerResult result =
        outcome ? BrokerResult::success(nullptr) : BrokerResult::failure(std::move(outcome.error()));
    auto held = std::make_shared<BrokerResult>(std::move(result));
    // No thread to carry it: the answer is written here rather than lost.
    spawn([service, id, held] { service->reply(id, std::move(*held)); },
          [&] { reply_here(service, id, std::move(*held)); });
  };
}

ValueCallback spawning_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<json::Value> outcome) {
    auto held = std::make_shared<BrokerResult>(to_result(std::move(outcome)));
    spawn([service, id, held] { service->reply(id, std::move(*held)); },
          [&] { reply_here(service, id, std::move(*held)); });
  };
}

ValueCallback direct_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<json::Value> outcome) {
    reply_here(service, id, to_result(std::move(outcome)));
  };
}

void folder_selected(FolderReply* reply, const char* path) {
  std::unique_ptr<FolderReply> owned(reply);
  json::Value value(nullptr);
  if (path) value = json::String(utf8::lossy(path));
  spawning_reply(std::move(owned->service), std::move(owned->id))(std::move(value));
}

void folder_unavailable(FolderReply* reply) {
  std::unique_ptr<FolderReply> owned(reply);
  spawning_reply(std::move(owned->service), std::move(owned->id))(fail(std::string(kPickerUnavailable)));
}

void dispatch(const shell::DispatchContext& context, Service service, BrokerMessage message) {
  if (auto* event = std::get_if<BrokerMessage::Event>(&message.kind)) return dispatch_event(context, std::move(*event));
  if (auto* call = std::get_if<BrokerMessage::HostCall>(&message.kind)) {
    return native_call(context, std::move(service), std::move(*call));
  }
}

void native_call(const shell::DispatchContext& context, Service service, BrokerMessage::HostCall call) {
  const std::string& channel = call.channel;
  const std::string& id = call.id;
  json::Array& args = call.args;

  if (channel == "native:credentials") {
    return context.credentials->submit(std::move(args), direct_reply(service, id));
  }
  if (channel == "native:consume-project-drop") {
    std::optional<std::string> path;
    if (strings(args, 1)) path = context.project_drops->consume(args[0].get_string());
    return service->reply(id, BrokerResult::success(path ? json::Value(json::String(*path)) : json::Value(nullptr)));
  }
  if (channel == "native:agency-dock-icon") {
    if (auto applied = shell::agency_dock::apply(context.window, std::move(args), frame_reply(service, id)); !applied) {
      service->reply(id, BrokerResult::failure(std::move(applied.error())));
    }
    return;
  }
  if (channel == "native:open-project-folder") return act_on_folder(context, service, id, args, FolderAction::Open);
  if (channel == "native:reveal-project-folder") {
    return act_on_folder(context, service, id, args, FolderAction::Reveal);
  }
  if (channel == "native:trash-project-folder") return act_on_folder(context, service, id, args, FolderAction::Trash);
  if (channel == "native:choose-project" || channel == "native:choose-catalogue-source") {
    if (!args.empty()) return refuse(service, id);
    return choose_folder(context, service, id);
  }
  if (channel == "native:open-external") {
    auto link = external_link(args);
    if (!link) return refuse(service, id);
    return on_main(service, id, [service, id, link = std::move(*link)] {
      const bool opened = qm_open_external(link.c_str());
      spawning_reply(service, id)(json::Value(opened));
    });
  }
  if (channel == "native:current-preview-url") {
    if (!args.empty()) return refuse(service, id);
    return on_worker(service, id, [surface = context.surface, service, id] {
      const auto current = surface ? surface->current_preview_url() : std::nullopt;
      service->reply(id, BrokerResult::success(current ? json::Value(json::String(*current)) : json::Value(nullptr)));
    });
  }
  if (channel == "native:register-draft-preview" || channel == "native:revoke-draft-preview") {
    if (!strings(args, 2)) return refuse(service, id);
    auto done = frame_reply(service, id);
    if (!context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
    const std::string_view root = args[0].get_string();
    const std::string_view origin = args[1].get_string();
    return done(channel == "native:register-draft-preview" ? context.surface->register_draft(root, origin)
                                                           : context.surface->revoke_draft(root, origin));
  }
  if (channel == frame::command::kOpen || channel == frame::command::kClose ||
      channel == frame::command::kBoundsChannel || channel == frame::command::kTarget) {
    // The surface checks the whole argument array itself; a malformed command is answered at once,
    // from this thread.
    auto refuse_now = direct_reply(service, id);
    if (!context.surface) return refuse_now(fail(std::string(contract::kFeatureUnavailable)));
    return context.surface->board_play(channel, args, spawning_reply(service, id), std::move(refuse_now));
  }
  if (channel == "native:play-preview" || channel == "native:open-site-route" || channel == "native:hide-preview" ||
      channel == "native:close-preview" || channel == "native:close-composition-play") {
    return play_call(context, service, id, channel, args);
  }
  if (channel == "native:preview-selection") {
    if (!three_strings(args)) return refuse(service, id);
    auto done = spawning_reply(service, id);
    if (!context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
    // A wait may last as long as the user takes to pick: the call gets a thread of its own.
    return on_worker(service, id,
                     [surface = context.surface, operation = std::string(args[0].get_string()),
                      root = std::string(args[1].get_string()), lease = std::string(args[2].get_string()),
                      done = std::move(done)] { surface->preview_selection(operation, root, lease, done); });
  }
  if (channel == "native:preview-draft") {
    if (!three_strings_value(args)) return refuse(service, id);
    auto done = spawning_reply(service, id);
    if (!context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
    return on_worker(service, id,
                     [surface = context.surface, operation = std::string(args[0].get_string()),
                      root = std::string(args[1].get_string()), lease = std::string(args[2].get_string()),
                      payload = args[3], done = std::move(done)] {
                       surface->preview_draft(operation, root, lease, payload, done);
                     });
  }
  if (channel == "native:apply-island-parameters") {
    if (!strings_then_value(args, 3)) return refuse(service, id);
    auto done = spawning_reply(service, id);
    if (!context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
    return context.surface->apply_island_parameters(args[0].get_string(), args[1].get_string(), args[2].get_string(),
                                                    args[3], std::move(done));
  }
  if (channel == "native:place-preview" || channel == "native:place-client-preview") {
    const bool client = channel == "native:place-client-preview";
    if (!(client ? two_strings_value(args) : one_string_value(args))) return refuse(service, id);
    auto done = frame_reply(service, id);
    if (!context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
    return context.surface->place(client ? frame::PlaceForm::ClientPreview : frame::PlaceForm::Preview, args,
                                  std::move(done));
  }
  // Captures of saved pages: each handler checks its shape and answers once.
  if (const auto capture = capture_handler(channel)) {
    if (!capture(context.surface, args, direct_reply(service, id))) refuse(service, id);
    return;
  }
  for (const Unbuilt& row : kUnbuilt) {
    if (row.channel != channel) continue;
    if (!row.shape(args)) return refuse(service, id);
    if (row.worker) return on_worker(service, id, [row, service, id] { answer_unbuilt(row, service, id); });
    return answer_unbuilt(row, service, id);
  }
  refuse(service, id);
}

}  // namespace qm::broker
