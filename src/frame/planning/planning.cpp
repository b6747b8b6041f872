/*
 * Runs at most one board preview at a time. State shared by every call sits behind a shared
 * pointer: the guarded live preview, a counter numbering previews, the board's navigation
 * transactions, the main window and the frame_dom runner. `open` creates the webview under the
 * lock and starts a navigation transaction whose completion answers the caller; `bounds` and
 * `target` look the preview up by id, and their later steps hold only a weak pointer and look it
 * up again before answering; `close` takes the preview out under the lock and posts its detachment
 * and destruction to the main loop.
 */
#include "frame/planning/planning.h"

#include <utility>

#include "contract/unavailable.h"
#include "frame/resize.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "qm/webview.h"

namespace qm::frame {

// A navigation is allowed only to a parsable URL of the page's own origin without user name or
// password; a page with an opaque ("null") origin refuses every navigation.
std::function<bool(const shell::Navigation&)> planning::navigation_policy(const url::Url& page) {
  return [origin = url::origin(page)](const shell::Navigation& navigation) {
    const auto target = url::parse(navigation.url);
    return target && origin != "null" && url::origin(*target) == origin && target->username.empty() &&
           target->password.empty();
  };
}

using BoardLive = planning::Live;

struct Planning::Shared {
  Shared(const shell::Window& main_window, navigation::WatchdogStarter starter)
      : navigation(std::move(starter)),
        app(main_window.app()),
        window_label(main_window.label()),
        window(main_window.id()) {}

  Navigation navigation;
  Guarded<std::optional<BoardLive>> live;
  std::atomic<std::uint64_t> counter{0};  // previews opened so far; added to only under `live`
  // The main window the previews go into; used on the main thread only, while the loop runs.
  shell::App& app;
  std::string window_label;
  qm_window window;
  planning::FrameDom frame_dom;
};

namespace {

using Shared = Planning::Shared;

Failure sentence(std::string_view text) { return fail(std::string(text)); }

// Returns a copy; a `with` that yields nothing and a different id both give none.
std::optional<BoardLive> find(Shared& shared, std::string_view id) {
  return shared.live
      .with([&](std::optional<BoardLive>& live) -> std::optional<BoardLive> {
        if (!live || live->id != id) return std::nullopt;
        return *live;
      })
      .value_or(std::nullopt);
}

// Every load of the board webview goes to the board's own navigation transaction, with the
// preview's number in the place of an admission generation. A load without a readable URL (the
// web process went away) cannot be matched to the page and is left to the transaction's watchdog.
std::function<void(shell::LoadEvent, std::string_view)> board_page_load(Navigation navigation, std::string label,
                                                                         std::uint64_t number) {
  return [navigation = std::move(navigation), label = std::move(label), number](shell::LoadEvent event,
                                                                                std::string_view text) mutable {
    const auto url = url::parse(text);
    if (!url) return;
    // A failed load is told apart from the others; any other event counts as finished only when it
    // is Finished.
    if (event == shell::LoadEvent::Failed) return navigation.page_failed(label, number, *url);
    navigation.page_event(label, number, event == shell::LoadEvent::Finished, *url);
  };
}

Result<std::shared_ptr<shell::Webview>> create_board_webview(Shared& shared, const std::string& label,
                                                             const url::Url& url, std::uint64_t number) {
  const auto window = shared.app.window(shared.window_label);
  if (!window) return sentence(QM_WEBVIEW_NO_WINDOW);
  FrameBuilder builder = isolated_frame(label, url, planning::navigation_policy(url));
  builder.hooks.page_load = board_page_load(shared.navigation, label, number);
  // The webview starts out of sight and is shown only by a later bounds command's placement.
  builder.wanted.bounds = planning::kOutOfSight;
  return shared.app.create_webview(*window, builder.wanted, builder.hooks);
}

// The placement step of a bounds command, a turn of the main loop after the command arrived.
void place(const std::weak_ptr<Shared>& weak, const std::string& id, const std::optional<command::Bounds>& rectangle,
           const JsonCompletionSlot& slot) {
  // The preview may have been closed or replaced while this step waited for the loop, so it is
  // looked up again and a missing one answers kReopen.
  const auto shared = weak.lock();
  const auto found = shared ? find(*shared, id) : std::nullopt;
  if (!found) return inspection::complete(slot, sentence(command::kReopen));
  const qm_window window = shared->window;
  const auto layout = resize::layout_size([window](double& w, double& h) { return qm_shell_layout_size(window, &w, &h); });
  if (!layout) return inspection::complete(slot, fail(layout.error()));
  const qm_webview webview = found->webview->id();
  if (!rectangle) {
    qm_hide_frame(webview);
    return inspection::complete(slot, json::Value(nullptr));
  }
  const auto placement = rectangle->placement(layout->width, layout->height);
  if (!placement) return inspection::complete(slot, fail(placement.error()));
  // A zero width or height also hides the frame, answered as success.
  if (!*placement) {
    qm_hide_frame(webview);
    return inspection::complete(slot, json::Value(nullptr));
  }
  const Placement& p = **placement;
  const qm_placement native{p.x, p.y, p.width, p.height, p.viewport_width, p.viewport_height,
                            p.scale, p.offset_x, p.offset_y};
  // A placement the native layer refuses is answered with kKeepInside.
  if (!qm_place_frame(webview, native)) return inspection::complete(slot, sentence(planning::kKeepInside));
  inspection::complete(slot, json::Value(nullptr));
}

}  // namespace

Result<json::Value> target::reveal_reply(const json::Value& value, const url::Url& expected,
                                         const shell::Webview& board) {
  // A boolean answer from the page passes straight through; the only other accepted answer is a
  // stale-route report naming exactly the expected URL.
  if (value.is_bool()) return value;
  const json::Value stale = json::Object{{"kind", "stale-route"}, {"expected", expected.href}};
  if (value != stale) return sentence(planning::kUnreadable);
  // Only a page that really moved within the design's origin counts as a changed page; anything
  // the report cannot be confirmed by is a failed read.
  const auto current = board.url();
  if (!current) return sentence(planning::kUnreadable);
  const std::string without_fragment = current->substr(0, current->find('#'));
  const auto parsed = url::parse(without_fragment);
  if (!parsed || url::origin(expected) == "null" || url::origin(*parsed) != url::origin(expected) ||
      without_fragment == expected.href) {
    return sentence(planning::kUnreadable);
  }
  return sentence(planning::kPageChanged);
}

Planning::Planning(const shell::Window& window, navigation::WatchdogStarter starter)
    : shared_(std::make_shared<Shared>(window, std::move(starter))) {}

bool Planning::owns_surface() const {
  return shared_->live.with([](std::optional<BoardLive>& live) { return live.has_value(); }).value_or(false);
}

std::optional<BoardLive> Planning::lookup(std::string_view id) const { return find(*shared_, id); }

Navigation& Planning::navigation() const { return shared_->navigation; }

Guarded<std::optional<BoardLive>>& Planning::live() const { return shared_->live; }

void Planning::set_frame_dom(planning::FrameDom runner) const { shared_->frame_dom = std::move(runner); }

Result<void> Planning::open(bool fullscreen, std::string id, const url::Url& url, const JsonCompletionSlot& slot,
                            const std::function<void()>& hide_live_frame) const {
  if (fullscreen) return sentence(planning::kCloseFullscreen);
  Shared& shared = *shared_;
  struct Opened {
    std::uint64_t generation = 0;
    Result<void> result;
  };
  // The lock is held from the check until the new preview is stored, so no second preview can be
  // created meanwhile.
  const auto locked = shared.live.with([&](std::optional<BoardLive>& live) -> Result<std::optional<Opened>> {
    if (live) return sentence(planning::kCloseCurrent);
    // fetch_add returns the old value, so the first preview is numbered 0 and labelled with the
    // prefix followed by "0".
    const std::uint64_t number = shared.counter.fetch_add(1);
    std::string label = std::string(planning::kLabelPrefix) + std::to_string(number);
    const auto generation = shared.navigation.start(
        url, number, navigation::kTimeout, navigation::TransactionKind::Play, 0, [slot](Result<void> result) {
          if (result) return inspection::complete(slot, json::Value(nullptr));
          inspection::complete(slot, fail(result.error()));
        });
    // No generation means the transaction has already answered the slot, so no webview is made and
    // nothing more is reported.
    if (!generation) return std::optional<Opened>{};
    Opened opened{*generation, shared.navigation.arm(*generation, label)};
    // An arm failure leaves no webview; its result still reaches positioned below.
    if (!opened.result) return std::optional<Opened>(std::move(opened));
    auto webview = create_board_webview(shared, label, url, number);
    if (!webview) {
      opened.result = fail(webview.error());
      return std::optional<Opened>(std::move(opened));
    }
    live = BoardLive{std::move(*webview), std::move(id), url};
    return std::optional<Opened>(std::move(opened));
  });
  // An empty `with` result means the guard could not be used.
  if (!locked) return sentence(command::kUnavailable);
  if (!*locked) return fail(locked->error());
  if (!**locked) return {};  // the transaction has answered already
  const Opened& opened = ***locked;
  // The live site frame is hidden only when the board webview was really created, and outside the
  // lock.
  if (opened.result && hide_live_frame) hide_live_frame();
  // positioned is told the outcome in both cases, success or failure.
  shared.navigation.positioned(opened.generation, opened.result);
  return {};
}

Result<void> Planning::bounds(std::string id, std::optional<command::Bounds> rectangle,
                              const JsonCompletionSlot& slot) const {
  // Only an early check; place looks the preview up again on the main loop.
  if (!lookup(id)) return sentence(command::kReopen);
  std::weak_ptr<Shared> weak = shared_;
  if (!shell::App::post([weak, id = std::move(id), rectangle, slot] { place(weak, id, rectangle, slot); })) {
    return sentence(shell::kLoopEnded);
  }
  return {};
}

Result<void> Planning::target(std::string id, bool reveal, const std::optional<command::Path>& path,
                              const JsonCompletionSlot& slot) const {
  // Activity without a path sends null to the page script.
  const json::Value input = path ? command::write_path(*path) : json::Value(nullptr);
  const std::string_view operation = reveal ? "reveal" : "activity";
  const auto found = lookup(id);
  if (!found) return sentence(command::kReopen);
  if (!shared_->frame_dom) return sentence(contract::kFeatureUnavailable);
  const std::string expected = found->url.href;
  std::weak_ptr<Shared> weak = shared_;
  JsonCompletionSlot continuation([weak, id, url = found->url, label = found->webview->label(), reveal,
                                   slot](Result<json::Value> result) {
    const auto shared = weak.lock();
    const auto now = shared ? find(*shared, id) : std::nullopt;
    // Both the URL and the webview label must still match, so a preview closed and reopened under
    // the same id and URL still counts as gone.
    if (!now || now->url.href != url.href || now->webview->label() != label) {
      return inspection::complete(slot, sentence(command::kReopen));
    }
    // Activity answers and any failure pass through unchanged; only a reveal's answer is
    // interpreted.
    if (!reveal || !result) return inspection::complete(slot, std::move(result));
    inspection::complete(slot, target::reveal_reply(*result, url, *now->webview));
  });
  return shared_->frame_dom(found->webview, expected, operation, input, std::move(continuation));
}

Result<void> Planning::close(std::string_view id, const JsonCompletionSlot& slot) const {
  Shared& shared = *shared_;
  const auto taken = shared.live.with([&](std::optional<BoardLive>& live) -> std::optional<BoardLive> {
    // A different or missing preview leaves `live` alone and is answered as success below.
    if (!live || live->id != id) return std::nullopt;
    std::optional<BoardLive> out = std::move(live);
    live.reset();
    return out;
  });
  if (!taken) return sentence(command::kUnavailable);
  if (!*taken) {
    inspection::complete(slot, json::Value(nullptr));
    return {};
  }
  const BoardLive& closed = **taken;
  // The label's transaction is detached at once; the native detach and destruction wait for the
  // main loop.
  shared.navigation.detach(closed.webview->label());
  if (!shell::App::post([webview = closed.webview] {
        qm_detach_frame(webview->id());
        qm_webview_destroy(webview->id());
      })) {
    // The preview is already out of `live` at this point, so a failed post still leaves no preview
    // owned.
    return sentence(shell::kLoopEnded);
  }
  inspection::complete(slot, json::Value(nullptr));
  return {};
}

void Planning::retire() const {
  // The id is read and the lock released before close, which checks the id again, so a preview
  // replaced in between is left open.
  const auto id = shared_->live
                      .with([](std::optional<BoardLive>& live) -> std::optional<std::string> {
                        if (!live) return std::nullopt;
                        return live->id;
                      })
                      .value_or(std::nullopt);
  if (!id) return;
  // Nobody waits for this answer.
  (void)close(*id, JsonCompletionSlot());
}

}  // namespace qm::frame
