/*
 * Routes each message from the service: events feed the native observers and then, when the
 * channel passes the event check and the shell page subscribed to it, the shell page; host-calls
 * are looked up by channel in a fixed table, checked against the route's argument shape and handed
 * to a handler on the reader thread or on a new worker thread. Handlers answer through one of
 * three reply callbacks: `direct_reply` writes on the calling thread, while `spawning_reply` and
 * `frame_reply` write from a short thread of their own and fall back to the calling thread when no
 * thread can be started. Work that must touch the window runs on the main thread through
 * `shell::App::post`. An unknown channel, a wrong shape, a refused post or a refused thread is
 * answered with the native-unavailable failure.
 */
#include "broker/dispatch.h"

#include <array>
#include <tuple>
#include <utility>

#include "broker/emit.h"
#include "broker/project_folder.h"
#include "capture/appearance.h"
#include "capture/brand_specimen.h"
#include "capture/build_check.h"
#include "capture/tokens_structure.h"
#include "contract/channels.h"
#include "contract/unavailable.h"
#include "qm/app.h"
#include "frame/surface.h"
#include "qm/services.h"
#include "shell/agency_dock.h"
#include "shell/app.h"
#include "files/board_backup.h"
#include "files/raster_preview.h"
#include "files/project_publish.h"
#include "shell/credentials.h"
#include "files/image_drop.h"
#include "files/project_drop.h"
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
  // `refused` runs on the calling thread, before `spawn` returns, and only when `start_detached`
  // reports that no thread could be started; this is what lets callers hand in a lambda that
  // captures by reference.
  if (!start_detached(std::forward<Work>(work))) refused();
}

// Writes the host-reply on this thread; on the main thread it may not wait on the service for long.
void reply_here(const Service& service, std::string id, BrokerResult result) {
  // Only the main thread gets a write limit, so a slow service cannot stall the UI; on any other
  // thread no limit is passed.
  std::optional<std::chrono::milliseconds> limit;
  if (qm_app_on_main_thread()) limit = sidecar::kMainThreadWriteLimit;
  service->reply(std::move(id), std::move(result), limit);
}

void refuse(const Service& service, const std::string& id) {
  // Written at once on the calling thread, with no write limit passed.
  service->reply(id, BrokerResult::failure(std::string(kNativeUnavailable)));
}

// Runs `work` on the main thread; a refused post answers with the refusal on this thread.
template <class Work> void on_main(const Service& service, const std::string& id, Work&& work) {
  if (!shell::App::post(std::forward<Work>(work))) refuse(service, id);
}

// Runs `work` on a new worker thread; a refused thread answers with the refusal on this thread.
template <class Work> void on_worker(const Service& service, const std::string& id, Work&& work) {
  // The refusal lambda captures by reference; that is sound only because `spawn` runs it before
  // returning.
  spawn(std::forward<Work>(work), [&] { refuse(service, id); });
}

// --- argument shapes ---

bool all_strings(const json::Array& args, std::size_t from, std::size_t to) {
  // Checks the half-open range [from, to); every caller checks the size first, so each index is in
  // range.
  for (std::size_t i = from; i < to; ++i) {
    if (!args[i].is_string()) return false;
  }
  return true;
}
// `n` strings and nothing else.
bool strings(const json::Array& args, std::size_t n) { return args.size() == n && all_strings(args, 0, n); }
// `n` strings followed by one value of any kind.
bool strings_then_value(const json::Array& args, std::size_t n) {
  // For example, with n = 2, ["a", "b", {}] passes, while ["a", "b"] and ["a", 1, 2] fail.
  return args.size() == n + 1 && all_strings(args, 0, n);
}
bool strings_then_integer(const json::Array& args, std::size_t n) {
  // `args[n]` exists because the size was checked first. With n = 2, ["a", "b", 640] passes and
  // ["a", "b", -1] fails.
  return strings_then_value(args, n) && is_unsigned_integer(args[n]);
}

// Used by routes whose handler or callee checks the arguments itself.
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
  // Accepts [root] or [root, true] only; [root, false] is refused, so `play_call` can read the
  // flag from the size alone.
  return (a.size() == 1 && a[0].is_string()) || (a.size() == 2 && a[0].is_string() && a[1] == json::Value(true));
}

void dispatch_event(const shell::DispatchContext& context, BrokerMessage::Event event) {
  // The state change reaches the surface and the image drops before any channel or subscription
  // check, so the native side sees it even when the shell page does not.
  if (event.channel == "desktop:state-changed" && event.args.size() == 1) {
    if (context.surface) context.surface->observe_state(event.args[0]);
    if (context.image_drops) context.image_drops->observe_project(event.args[0]);
  }
  // An event that fails the channel check, or that the shell page did not subscribe to, is dropped
  // without an answer; the outcome of the emit is ignored.
  if (!contract::channels::check_channel(event.channel, contract::channels::ChannelDirection::Event)) return;
  if (!context.subscriptions || !context.subscriptions->contains(event.channel)) return;
  (void)emit_shell(context.shell, event.channel, std::move(event.args));
}

// --- the routes ---

// One host-call as its handler sees it; the arguments already have the route's shape.
struct Call {
  // Every field is a reference valid only during the handler call; handlers that continue on
  // another thread copy what they need (service, id, argument strings) into their lambdas.
  const shell::DispatchContext& context;
  const Service& service;
  const std::string& channel;
  const std::string& id;
  json::Array& args;
};

enum class Thread {
  Reader,  // the handler runs on the service's reader thread and starts any further thread itself
  Worker,  // the handler runs on a new worker thread; a refused thread is answered with the refusal
};

// A host-call's route: its channel, the argument shape it takes (any other shape is refused), the
// thread its handler starts on, and the handler.
struct Route {
  std::string_view channel;
  bool (*shape)(const json::Array&);
  Thread thread;
  // Takes a `Call` whose arguments already match `shape`, so handlers index into `args` without
  // further checks.
  void (*handler)(const Call&);
};

// The operations whose feature this build does not carry: answered through the callback the
// operation would have used.
void unbuilt_spawning(const Call& c) {
  // The failure is written from a new thread, as the real operation's answer would have been.
  spawning_reply(c.service, c.id)(fail(std::string(contract::kFeatureUnavailable)));
}
void unbuilt_direct(const Call& c) { direct_reply(c.service, c.id)(fail(std::string(contract::kFeatureUnavailable))); }

// Captures of saved pages: each handler checks its own arguments (the artboard's width among them)
// and answers once; a shape it does not take is refused here.
void capture(const Call& c) {
  using Handler = bool (*)(const std::shared_ptr<frame::Surface>&, const json::Array&, ValueCallback);
  // Any channel other than the two thumbnails reaches `project_artboard`, which is the third
  // capture route. A false return from the handler means it did not take the arguments, and the
  // call is refused here.
  const Handler handler = c.channel == "native:project-thumbnail"     ? frame::thumbnail::project_thumbnail
                          : c.channel == "native:catalogue-thumbnail" ? frame::thumbnail::catalogue_thumbnail
                                                                      : frame::thumbnail::project_artboard;
  if (!handler(c.context.surface, c.args, direct_reply(c.service, c.id))) refuse(c.service, c.id);
}

// Design tokens and page structure: answered once, from the thread the read reaches when it ends.
void observation(const Call& c) {
  using frame::passive_observation::Mode;
  auto reply = direct_reply(c.service, c.id);
  if (!c.context.surface) return reply(fail(std::string(contract::kFeatureUnavailable)));
  // The shape guarantees an unsigned integer: a value stored as uint64 is read directly, and a
  // nonnegative int64 such as 1280 is widened to 1280.
  const json::Value& width = c.args[2];
  c.context.surface->read_owned_page(c.args[0].get_string(), c.args[1].get_string(),
                                     width.is_uint64() ? width.get_uint64() : std::uint64_t(width.get_int64()),
                                     c.channel == "native:project-token-css" ? Mode::Tokens : Mode::Page,
                                     std::move(reply));
}

// The Build check blocks this worker thread, which writes the answer.
void verify_build_page(const Call& c) {
  // Runs on a worker route, so the blocking check holds only this thread; the answer is written
  // here.
  auto reply = direct_reply(c.service, c.id);
  if (!c.context.surface) return reply(fail(std::string(contract::kFeatureUnavailable)));
  reply(c.context.surface->verify_build_page(c.args[0].get_string(), c.args[1].get_string()));
}

void observe_appearance(const Call& c) {
  frame::appearance::observe_appearance(c.context.surface, c.args, direct_reply(c.service, c.id));
}
void brand_specimen(const Call& c) {
  frame::brand_specimen::brand_specimen(c.context.surface, c.args, direct_reply(c.service, c.id));
}

// `args` is a mutable reference, so its contents are moved into the credentials submission; the
// array is not read after this.
void credentials(const Call& c) { c.context.credentials->submit(std::move(c.args), direct_reply(c.service, c.id)); }

// Any other shape is answered with null, as a token that matches no drop.
void consume_project_drop(const Call& c) {
  std::optional<std::string> path;
  // Only a single string is looked up. Other shapes, or a token `consume` does not recognise, are
  // answered with success null rather than a failure.
  if (strings(c.args, 1)) path = c.context.project_drops->consume(c.args[0].get_string());
  c.service->reply(c.id, BrokerResult::success(path ? json::Value(json::String(*path)) : json::Value(nullptr)));
}

void agency_dock_icon(const Call& c) {
  // A failure from `apply` is written at once on this thread; otherwise the answer comes through
  // the `frame_reply` handed in.
  if (auto applied = shell::agency_dock::apply(c.context.window, std::move(c.args), frame_reply(c.service, c.id));
      !applied) {
    c.service->reply(c.id, BrokerResult::failure(std::move(applied.error())));
  }
}

void choose_folder(const Call& c) {
  // Captures copies, because the `Call` references do not outlive this handler.
  on_main(c.service, c.id, [window = c.context.window, service = c.service, id = c.id] {
    // The raw `FolderReply` is owned by whichever of `folder_selected` or `folder_unavailable` is
    // called; both wrap it in a `unique_ptr`. Handle 0 is never a live window, so it is treated as
    // unavailable.
    auto* reply = new FolderReply{service, id};
    if (!window || window->id() == 0) return folder_unavailable(reply);
    // The lambda captures nothing, so it converts to the plain function pointer the C chooser
    // takes, and the reply travels as the opaque context.
    qm_choose_project(window->id(), reply,
                      [](void* raw, const char* path) { folder_selected(static_cast<FolderReply*>(raw), path); });
  });
}

enum class FolderAction { Open, Reveal, Trash };

template <FolderAction action> void act_on_folder(const Call& c) {
  // The route takes any shape, so the size and the folder description are checked here; each
  // failure is refused.
  if (c.args.size() != 1) return refuse(c.service, c.id);
  auto folder = project_folder::ProjectFolder::parse(c.args[0]);
  if (!folder) return refuse(c.service, c.id);
  auto done = frame_reply(c.service, c.id);
  // Chosen at compile time: trashing runs on a worker thread, while open and reveal run on the
  // main thread. Open answers with its own result; reveal is given `done` to answer later.
  if constexpr (action == FolderAction::Trash) {
    return on_worker(c.service, c.id, [folder = std::move(*folder), done, profile = c.context.profile] {
      done(folder.trash(profile));
    });
  } else {
    on_main(c.service, c.id, [folder = std::move(*folder), done, profile = c.context.profile] {
      if constexpr (action == FolderAction::Open) {
        done(folder.open(profile));
      } else {
        folder.reveal(profile, done);
      }
    });
  }
}

void open_external(const Call& c) {
  // Only a single http or https URL with a host and no credentials gets through; anything else is
  // refused.
  auto link = external_link(c.args);
  if (!link) return refuse(c.service, c.id);
  on_main(c.service, c.id, [service = c.service, id = c.id, link = std::move(*link)] {
    // Opened on the main thread, and the boolean result is written from a new thread, so the main
    // thread does not write to the pipe.
    const bool opened = qm_open_external(link.c_str());
    spawning_reply(service, id)(json::Value(opened));
  });
}

void current_preview_url(const Call& c) {
  // This is a worker route. Success null means either that there is no surface or that there is no
  // preview URL.
  const auto current = c.context.surface ? c.context.surface->current_preview_url() : std::nullopt;
  c.service->reply(c.id, BrokerResult::success(current ? json::Value(json::String(*current)) : json::Value(nullptr)));
}

void draft_preview(const Call& c) {
  auto done = frame_reply(c.service, c.id);
  const auto& surface = c.context.surface;
  if (!surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  const std::string_view root = c.args[0].get_string();
  const std::string_view origin = c.args[1].get_string();
  // The route table lets only the register and revoke channels reach this function, so any channel
  // other than register revokes.
  done(c.channel == "native:register-draft-preview" ? surface->register_draft(root, origin)
                                                     : surface->revoke_draft(root, origin));
}

// The project root, the page and the plan; bound to the current stage lease on this thread.
void stage_bootstrap(const Call& c) {
  auto done = frame_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  // `args[2]` is the plan, passed on as whatever JSON value the shape allowed.
  done(c.context.surface->register_stage_bootstrap(c.args[0].get_string(), c.args[1].get_string(), c.args[2]));
}

// The surface checks the whole argument array itself; a malformed command is answered at once,
// from this thread.
void board_play(const Call& c) {
  // Malformed commands are refused straight from this thread, while accepted ones are answered
  // from a new thread.
  auto refuse_now = direct_reply(c.service, c.id);
  if (!c.context.surface) return refuse_now(fail(std::string(contract::kFeatureUnavailable)));
  c.context.surface->board_play(c.channel, c.args, spawning_reply(c.service, c.id), std::move(refuse_now));
}

// Preview fullscreen: the surface answers once, itself from a thread of its own.
void fullscreen(const Call& c) {
  auto reply = direct_reply(c.service, c.id);
  // Without a surface, the failure is written from a new thread, not through `reply`.
  if (!c.context.surface) return spawning_reply(c.service, c.id)(fail(std::string(contract::kFeatureUnavailable)));
  c.context.surface->fullscreen_command(c.channel, c.args, std::move(reply));
}

// Native Pan: a refusal comes from a thread of its own, the Pan Play answers once it has loaded.
void stage_hand(const Call& c) {
  auto done = frame_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  c.context.surface->open_stage_hand(c.args[0].get_string(), c.args[1].get_string(), c.args[2], std::move(done));
}

// Play and its ends.
void play_call(const Call& c) {
  auto done = frame_reply(c.service, c.id);
  const auto& surface = c.context.surface;
  if (!surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  const json::Array& args = c.args;
  // The `play` shape makes a size of 2 mean that the second value is `true`.
  if (c.channel == "native:play-preview") return surface->play(args[0].get_string(), args.size() == 2, std::move(done));
  // The project root comes first, then the page.
  if (c.channel == "native:open-site-route") {
    return surface->open_site_route(args[0].get_string(), args[1].get_string(), std::move(done));
  }
  if (c.channel == "native:close-composition-play") {
    return surface->close_composition_play(args[0].get_string(), args[1].get_bool(), std::move(done));
  }
  // Reached by hide-preview and close-preview; the flag is true only for close-preview.
  surface->hide_with_restoration(c.channel == "native:close-preview", std::nullopt, std::move(done));
}

// A wait may last as long as the user takes to pick: the call gets a thread of its own.
void preview_selection(const Call& c) {
  auto done = spawning_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  // The strings are copied because the `Call` references end with this handler. If the thread is
  // refused, the call is answered with the refusal and `done` is dropped unused.
  on_worker(c.service, c.id,
            [surface = c.context.surface, operation = std::string(c.args[0].get_string()),
             root = std::string(c.args[1].get_string()), lease = std::string(c.args[2].get_string()),
             done = std::move(done)] { surface->preview_selection(operation, root, lease, done); });
}

void preview_draft(const Call& c) {
  auto done = spawning_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  // `payload` is copied into the lambda along with the three strings.
  on_worker(c.service, c.id,
            [surface = c.context.surface, operation = std::string(c.args[0].get_string()),
             root = std::string(c.args[1].get_string()), lease = std::string(c.args[2].get_string()),
             payload = c.args[3], done = std::move(done)] {
              surface->preview_draft(operation, root, lease, payload, done);
            });
}

void island_parameters(const Call& c) {
  auto done = spawning_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  c.context.surface->apply_island_parameters(c.args[0].get_string(), c.args[1].get_string(), c.args[2].get_string(),
                                             c.args[3], std::move(done));
}

void place(const Call& c) {
  auto done = frame_reply(c.service, c.id);
  if (!c.context.surface) return done(fail(std::string(contract::kFeatureUnavailable)));
  // Place-preview has one string before the value; place-client-preview has two. The whole array
  // is passed on for the surface to read.
  const bool client = c.channel == "native:place-client-preview";
  c.context.surface->place(client ? frame::PlaceForm::ClientPreview : frame::PlaceForm::Preview, c.args,
                           std::move(done));
}

void save_backup(const Call& c) {
  // A build without outputs answers the feature-unavailable failure on this thread.
  if (!c.context.outputs) return unbuilt_direct(c);
  shell::board_backup::save(c.context.window, c.context.outputs, c.service, c.id, c.args);
}
void choose_backup(const Call& c) { shell::board_backup::choose(c.context.window, c.service, c.id); }
// A worker route; success is written as null from a new thread.
void publish_project(const Call& c) { frame_reply(c.service, c.id)(project_publish::publish(c.args[0])); }

// The preview checks its own argument; its answers are written from threads of their own.
void raster_preview(const Call& c) {
  // A build without a raster preview answers the feature-unavailable failure from a new thread.
  if (!c.context.raster_preview) return unbuilt_spawning(c);
  c.context.raster_preview->dispatch(c.args, spawning_reply(c.service, c.id));
}

constexpr Thread R = Thread::Reader;
constexpr Thread W = Thread::Worker;

// Searched linearly from the top, so the first row with a channel wins. The order matters only if
// a channel appears twice.
constexpr std::array kRoutes = std::to_array<Route>({
    {"native:credentials", any, R, credentials},
    {"native:consume-project-drop", any, R, consume_project_drop},
    {"native:agency-dock-icon", any, R, agency_dock_icon},
    {"native:open-project-folder", any, R, act_on_folder<FolderAction::Open>},
    {"native:reveal-project-folder", any, R, act_on_folder<FolderAction::Reveal>},
    {"native:trash-project-folder", any, R, act_on_folder<FolderAction::Trash>},
    {"native:choose-project", none, R, choose_folder},
    {"native:choose-catalogue-source", none, R, choose_folder},
    {"native:open-external", any, R, open_external},
    {"native:current-preview-url", none, W, current_preview_url},
    {"native:register-draft-preview", two_strings, R, draft_preview},
    {"native:revoke-draft-preview", two_strings, R, draft_preview},
    {frame::command::kOpen, any, R, board_play},
    {frame::command::kClose, any, R, board_play},
    {frame::command::kBoundsChannel, any, R, board_play},
    {frame::command::kTarget, any, R, board_play},
    {"native:play-preview", play, R, play_call},
    {"native:open-site-route", two_strings, R, play_call},
    {"native:close-composition-play", string_boolean, R, play_call},
    {"native:hide-preview", none, R, play_call},
    {"native:close-preview", none, R, play_call},
    {"native:preview-selection", three_strings, R, preview_selection},
    {"native:preview-draft", three_strings_value, R, preview_draft},
    {"native:apply-island-parameters", three_strings_value, R, island_parameters},
    {"native:place-preview", one_string_value, R, place},
    {"native:place-client-preview", two_strings_value, R, place},
    {"native:save-plotweave-backup", any, R, save_backup},
    {"native:choose-plotweave-backup", none, R, choose_backup},
    {"native:prepare-raster-preview", any, R, raster_preview},
    {"native:publish-generated-project", one_value, W, publish_project},
    {"native:verify-build-page", two_strings, W, verify_build_page},
    {"native:register-stage-bootstrap", two_strings_value, R, stage_bootstrap},
    {"native:open-stage-hand", two_strings_value, R, stage_hand},
    {"native:observe-appearance", two_strings_value, R, observe_appearance},
    {"native:brand-specimen", one_value, R, brand_specimen},
    {"native:project-thumbnail", any, R, capture},
    {"native:catalogue-thumbnail", any, R, capture},
    {"native:project-artboard", any, R, capture},
    {"native:project-token-css", two_strings_integer, R, observation},
    {"native:observe-reconstruction", two_strings_integer, R, observation},
    {"native:preview-fullscreen-open", any, R, fullscreen},
    {"native:preview-fullscreen-state", any, R, fullscreen},
    {"native:preview-fullscreen-close", any, R, fullscreen},
    {"native:preview-fullscreen-revoke", any, R, fullscreen},
});

// Returns null for a channel not in the table, and `native_call` refuses that call.
const Route* find_route(std::string_view channel) {
  for (const Route& route : kRoutes) {
    if (route.channel == channel) return &route;
  }
  return nullptr;
}

}  // namespace

// A uint64 value beyond the int64 range passes, as does 5 stored as int64; -1 fails.
bool is_unsigned_integer(const json::Value& value) {
  return value.is_uint64() || (value.is_int64() && value.get_int64() >= 0);
}

std::optional<std::string> external_link(const json::Array& args) {
  if (args.size() != 1 || !args[0].is_string()) return std::nullopt;
  const auto link = url::parse(args[0].get_string());
  if (!link || (link->scheme != "http" && link->scheme != "https")) return std::nullopt;
  if (!link->host || !link->username.empty() || !link->password.empty()) return std::nullopt;
  // The href is later passed as a C string, where an embedded NUL would cut it short; such links
  // are rejected.
  if (link->href.find('\0') != std::string::npos) return std::nullopt;
  return link->href;
}

UnitCallback frame_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<void> outcome) {
    // A success carries no value, so it is answered as null.
    BrokerResult result =
        outcome ? BrokerResult::success(nullptr) : BrokerResult::failure(std::move(outcome.error()));
    // A shared holder lets either path take the result. Exactly one of the two lambdas runs, so it
    // is moved out only once.
    auto held = std::make_shared<BrokerResult>(std::move(result));
    // No thread to carry it: the answer is written here rather than lost.
    spawn([service, id, held] { service->reply(id, std::move(*held)); },
          [&] { reply_here(service, id, std::move(*held)); });
  };
}

ValueCallback spawning_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<json::Value> outcome) {
    // Converted once on the calling thread; the new thread or the fallback then moves it out of
    // the shared holder.
    auto held = std::make_shared<BrokerResult>(to_result(std::move(outcome)));
    spawn([service, id, held] { service->reply(id, std::move(*held)); },
          [&] { reply_here(service, id, std::move(*held)); });
  };
}

ValueCallback direct_reply(Service service, std::string id) {
  return [service = std::move(service), id = std::move(id)](Result<json::Value> outcome) {
    // Converted and written on the calling thread, with a write limit only when that is the main
    // thread.
    reply_here(service, id, to_result(std::move(outcome)));
  };
}

void folder_selected(FolderReply* reply, const char* path) {
  // Takes ownership of the allocation made in `choose_folder`. A null path (cancelled, or no
  // folder) is answered as success null.
  std::unique_ptr<FolderReply> owned(reply);
  json::Value value(nullptr);
  // The path is converted with `utf8::lossy`, so bytes that are not valid UTF-8 still yield a
  // string rather than a failure.
  if (path) value = json::String(utf8::lossy(path));
  spawning_reply(std::move(owned->service), std::move(owned->id))(std::move(value));
}

void folder_unavailable(FolderReply* reply) {
  std::unique_ptr<FolderReply> owned(reply);
  // The picker failure is written from a new thread, and the `FolderReply` is freed when this
  // function returns.
  spawning_reply(std::move(owned->service), std::move(owned->id))(fail(std::string(kPickerUnavailable)));
}

void dispatch(const shell::DispatchContext& context, Service service, BrokerMessage message) {
  // A message of any kind other than event or host-call is ignored without an answer.
  if (auto* event = std::get_if<BrokerMessage::Event>(&message.kind)) return dispatch_event(context, std::move(*event));
  if (auto* call = std::get_if<BrokerMessage::HostCall>(&message.kind)) {
    return native_call(context, std::move(service), std::move(*call));
  }
}

void native_call(const shell::DispatchContext& context, Service service, BrokerMessage::HostCall call) {
  const Route* route = find_route(call.channel);
  // An unknown channel and a shape the route does not take get the same refusal.
  if (route == nullptr || !route->shape(call.args)) return refuse(service, call.id);
  // On the reader route, the `Call` points into this frame, which outlives the synchronous
  // handler.
  if (route->thread == Thread::Reader) return route->handler(Call{context, service, call.channel, call.id, call.args});
  // For a worker route, the context and the call are moved into shared storage so that they
  // outlive this function on the new thread.
  auto held = std::make_shared<std::tuple<shell::DispatchContext, BrokerMessage::HostCall>>(context, std::move(call));
  // The id is copied out because `on_worker` may need it for a refusal after `call` has been
  // moved.
  const std::string id = std::get<1>(*held).id;
  on_worker(service, id, [held, service, handler = route->handler] {
    auto& [owned_context, owned_call] = *held;
    handler(Call{owned_context, service, owned_call.channel, owned_call.id, owned_call.args});
  });
}

}  // namespace qm::broker
