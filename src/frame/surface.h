#pragma once
// The one owner of the preview webviews over the main window: the admitted local runtimes, the
// live site-preview frame with its reuse rule, navigation policy and page-load hook, its
// retirement, and the single-shot reply slot through which every asynchronous preview request is
// answered exactly once. Hooks on webviews hold only a weak reference to the surface.
//
// Lock order where locks nest: runtime admission, then live frame, then stage lease, then resize
// bounds or the active selection. A frame's stage document is released before the admission is
// locked; reply callbacks run with no lock held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frame/annotation_policy.h"
#include "frame/cutouts.h"
#include "frame/fullscreen/authorization.h"
#include "frame/fullscreen/fullscreen.h"
#include "frame/inspection/lease.h"
#include "frame/inspection/opening.h"
#include "frame/navigation.h"
#include "frame/placement.h"
#include "frame/planning/planning.h"
#include "frame/play.h"
#include "frame/play_scroll.h"
#include "frame/resize.h"
#include "frame/runtime.h"
#include "frame/selection/session.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "support/callbacks.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::shell {
class Subscriptions;
}  // namespace qm::shell

namespace qm::stage {
class Stage;
}

namespace qm::frame {

namespace passive_observation {
enum class Mode : std::uint8_t;
}  // namespace passive_observation
namespace build_verification {
struct Target;
}  // namespace build_verification

using shell::Reply;
using shell::Subscriptions;
using shell::Webview;
using shell::Window;

// What a placement of the live frame is for.
struct FrameIntent {
  enum class Purpose : std::uint8_t { Play = 0, HandPlay = 1, Site = 2 };
  Purpose purpose = Purpose::Site;
  std::uint64_t hand = 0;        // HandPlay only
  std::uint64_t generation = 0;  // the navigation transaction's (Play purposes only)
  bool route = false;            // a route opening: a project root was given
  bool keep = false;             // the reused frame may keep a page it already shows
};

// A single-shot reply: every path that may finish a request holds a copy; the first completion wins.
template <class Value> class BasicCompletionSlot {
 public:
  using Callback = std::function<void(Value)>;
  BasicCompletionSlot() : slot_(std::make_shared<Guarded<std::optional<Callback>>>()) {}
  explicit BasicCompletionSlot(Callback callback) : BasicCompletionSlot() {
    slot_->with([&](std::optional<Callback>& held) { held = std::move(callback); });
  }
  // Takes the callback out under the lock and calls it outside; an empty slot or a poisoned lock
  // drops the result.
  void complete(Value result) const {
    if (auto taken = take()) (*taken)(std::move(result));
  }
  // Takes the callback out, for a step that answers later or elsewhere; none when it is gone or
  // the lock is poisoned.
  std::optional<Callback> take() const {
    auto taken = slot_->with([](std::optional<Callback>& held) {
      std::optional<Callback> out = std::move(held);
      held.reset();
      return out;
    });
    if (!taken || !*taken || !**taken) return std::nullopt;
    return std::move(*taken);
  }

 private:
  std::shared_ptr<Guarded<std::optional<Callback>>> slot_;
};

using CompletionSlot = BasicCompletionSlot<Result<void>>;
using JsonCompletionSlot = BasicCompletionSlot<Result<json::Value>>;

void complete(const CompletionSlot& slot, Result<void> result);

namespace inspection {
void complete(const JsonCompletionSlot& slot, Result<json::Value> result);
}  // namespace inspection

// The live site-preview frame.
struct Live {
  std::shared_ptr<Webview> webview;  // its label names the frame everywhere
  Runtime runtime;                   // never changes for the frame's life
  url::Url location;                 // the URL it was created for or last told to navigate to
  play_scroll::History history;      // the open Play page and the remembered scroll position
  std::optional<url::Url> committed_site;
  SharedStageDocument stage_document = std::make_shared<Guarded<StageDocument>>();
  bool play_mode = false;
  bool generated_island = false;
  bool prepared = false;

  bool can_reuse(const Runtime& wanted, const url::Url& url, const FrameIntent& intent) const;
  std::optional<std::uint64_t> committed_generation(const url::Url& url) const;
};

// The live frame's webview with the admission generation under which a check found it.
struct FrameOwner {
  std::shared_ptr<Webview> webview;
  std::uint64_t generation = 0;
  bool same(const FrameOwner& other) const;
};

// How a child webview for a preview is built: the webview the shell is asked for, and its hooks.
// New windows, permission requests and downloads are always refused; website data is kept in
// memory only.
struct FrameBuilder {
  shell::WebviewSpec wanted;
  shell::WebviewHooks hooks;
};
FrameBuilder isolated_frame(std::string label, const url::Url& url, std::function<bool(const shell::Navigation&)> policy);

// Which host-call a site placement came as.
enum class PlaceForm : std::uint8_t {
  Preview,        // "native:place-preview": (page URL, placement or null)
  ClientPreview,  // "native:place-client-preview": (project root, page URL, placement)
};

namespace placing {
inline constexpr std::string_view kNotOwnedUrl = "Expected an owned local preview URL.";
inline constexpr std::string_view kClientNotOwner = "The selected Client project does not own this preview request.";
inline constexpr std::string_view kIslandChanged = "The current Astro island changed before opening Play.";
inline constexpr std::string_view kProjectNotOwner = "The selected project does not own this preview URL.";
inline constexpr std::string_view kClientChanged = "The selected Client project changed before placing its preview.";
inline constexpr std::string_view kMovedOutside = "The preview moved outside the current workspace.";
inline constexpr std::string_view kRuntimeChanged = "The selected Astro runtime changed before opening the preview.";
// Where a new live frame waits, out of sight, until its first native placement.
inline constexpr qm_rect kOutOfSight{0, -2, 1, 1};
// The one-point sliver a leased frame's Play placement leaves under the header until the stage
// places it: its page viewport is the lease width wide and 880 CSS pixels high.
inline constexpr double kLeasedPlayViewportHeight = 880.0;
}  // namespace placing

// The webview's current URL, read on the main thread (waiting for it from any other thread); none
// when the loop has ended.
std::optional<std::string> current_url(const std::shared_ptr<Webview>& webview);

class Surface : public std::enable_shared_from_this<Surface> {
 public:
  // `retiring` and `state_observed` (when given) hear of every fullscreen retirement and every
  // reported state. Main thread: the resize bounds are seeded with the window's layout size.
  explicit Surface(const Window& window, std::function<void()> retiring = {}, std::function<void()> state_observed = {});

  // Keeps the shell webview and the subscriptions for the fullscreen preview and hooks the main
  // window's events; only the first call counts (frame/fullscreen/transaction.cpp).
  void bind_fullscreen(const std::shared_ptr<Webview>& shell, const std::shared_ptr<Subscriptions>& subscriptions);
  bool fullscreen_bound() const { return fullscreen_.header() != nullptr; }

  // --- runtime admission ---
  // "desktop:state-changed" (reader thread).
  void observe_state(const json::Value& state);
  Result<void> register_draft(std::string_view project_root, std::string_view origin);
  Result<void> revoke_draft(std::string_view project_root, std::string_view origin);
  // The live frame's current page while it shows the admitted primary (worker thread).
  std::optional<std::string> current_preview_url();
  // A finished load of a page of the admitted primary (main thread, page-load hook).
  // The frame is named by its webview's label.
  void note_committed_site(std::string_view label, const Runtime& runtime, const url::Url& url);
  Guarded<RuntimeAdmission>& runtime_admission() { return runtime_admission_; }

  // --- placement of the live frame ---
  // A site placement host-call, its argument shape already checked (reader thread). `reply` is
  // called exactly once.
  void place(PlaceForm form, const json::Array& args, std::function<void(Result<void>)> reply);
  // Any thread: hops to the main thread, prepares the content-rule configuration when a new webview
  // is needed and places the live frame. The slot is completed exactly once.
  void schedule_position(url::Url url, InitialPlacement initial, FrameIntent intent, CompletionSlot slot);
  // Main thread: creates or reuses the live frame, navigates it and dispatches its native placement.
  static void place_prepared(const std::shared_ptr<Surface>& surface, url::Url url, InitialPlacement initial,
                             std::optional<annotation_policy::Configuration> configuration, FrameIntent intent,
                             CompletionSlot slot);
  // The shell layout bounds of the main window; the window-event hook records into them too.
  const ResizeBounds::Shared& resize_bounds() const { return resize_bounds_; }
  // Reads the main window's shell layout size (main thread).
  resize::LayoutProbe layout_probe() const;

  // --- Play scroll memory (main thread) ---
  // Reads how far the closed Play page is scrolled and remembers it under the ticket.
  void remember_play_scroll(const std::shared_ptr<Webview>& webview, play_scroll::Closed closed);
  // Scrolls the open Play page back once, when it is remembered at this viewport width.
  void restore_play_scroll(const std::shared_ptr<Webview>& webview, double width);
  // Runs a fixed page script in the frame's private stage world (any thread). The slot gets the
  // parsed result or the runner's sentence, exactly once; or, when the script cannot be started (a
  // NUL byte in a text, the main loop gone), the sentence comes back here and the slot is untouched.
  static std::optional<std::string> frame_dom(const Webview& webview, std::string_view expected, std::string_view script,
                                              std::string_view operation, const json::Value& input,
                                              JsonCompletionSlot slot);

  // --- live frame ---
  Guarded<std::optional<Live>>& live() { return live_; }
  Guarded<std::optional<inspection::Lease>>& lease() { return lease_; }
  selection::Selections& selections() { return selections_; }
  Guarded<Cutouts>& cutouts() { return cutouts_; }
  Navigation& navigation() { return navigation_; }
  // The next live-frame label: "preview", then "preview-1", "preview-2", ...; never reused.
  std::string next_preview_label();
  std::uint64_t hide_epoch() const { return hide_epoch_.load(std::memory_order_relaxed); }
  // Main thread: closes a fullscreen that lost its runtime, retires a stale transaction and detaches
  // a live frame whose runtime is no longer admitted.
  void retire_stale();
  // Any thread: posts `retire_stale` to the main thread; a failed post is ignored.
  void schedule_retirement();
  // Main thread: takes the frame out of the window, closes its webview and drops it.
  static void detach(Live live);
  // The live frame's navigation policy and page-load hook, installed on every new frame.
  static std::function<bool(const shell::Navigation&)> live_navigation_policy(std::weak_ptr<Surface> surface,
                                                                              std::string label, Runtime runtime);
  static std::function<void(shell::LoadEvent, std::string_view)> live_page_load(
      std::weak_ptr<Surface> surface, std::string label, Runtime runtime, SharedStageDocument document);

  // --- stage lease and fullscreen ---
  inspection::HandBinding hand_binding() { return inspection::hand_binding(lease_); }
  // --- native Pan (frame/inspection/opening.cpp) ---
  // May a Play of this page go ahead now: `hand` is the Pan Play's opening number, none for any
  // other Play (any thread).
  bool permits_hand_open(std::string_view page_url, std::optional<std::uint64_t> hand);
  // False only when no Pan lease is held.
  bool hand_frame_requested();
  // "native:open-stage-hand" (reader thread): binds the plan to the Pan lease and starts its Play;
  // `reply` is answered once, a refusal from a new thread.
  void open_stage_hand(std::string_view project_root, std::string_view page_url, const json::Value& plan,
                       std::function<void(Result<void>)> reply);
  // The Pan inspection of a "frame:stage-inspect": a refusal, none (no Pan lease), or the inspection.
  Result<std::optional<inspection::hand::Inspection>> inspect_hand();
  // Whether the point, in shell layout coordinates, lies on the visible Pan clip (main thread).
  Result<bool> hand_clip_contains(const inspection::hand::Binding& binding, std::string_view label, double x, double y);
  // --- the stage mask (frame/inspection/visibility.cpp); main thread ---
  // The live frame labelled so started a document: a mask installed there is no longer, and the
  // frame hides until it is again (a measured Pan hand is told "stage:hand-retired" instead).
  void stage_document_started(std::string_view label, const Runtime& runtime);
  // ... and finished one: the mask is installed on it again and the recorded pose replayed.
  void stage_document_finished(std::string_view label, const Runtime& runtime, const std::optional<url::Url>& loaded,
                               const SharedStageDocument& document);
  // A navigation of the frame labelled so failed before it committed and left `url` shown: that
  // page is the frame's finished document again (under the generation the failed start took).
  void stage_document_kept(std::string_view label, const url::Url& url);
  // "frame:stage-objects" without a Pencil capture: the mask of these groups on the target's page.
  std::optional<std::string> set_stage_mask(std::string_view lease_id, const inspection::FrameTarget& target,
                                            const json::Array& groups, const JsonCompletionSlot& slot);
  // Arms the navigation fence for the mask's first owner, then installs it.
  std::optional<std::string> arm_stage_navigation(inspection::visibility::Install install,
                                                  const std::shared_ptr<Webview>& webview,
                                                  const SharedStageDocument& document, const JsonCompletionSlot& slot);
  // Installs the mask on the document the frame shows: the slot gets true or the sentence; a
  // refusal found before any probe runs comes back here.
  std::optional<std::string> install_stage_mask(inspection::visibility::Install install,
                                                const std::shared_ptr<Webview>& webview,
                                                const SharedStageDocument& document, const JsonCompletionSlot& slot);
  // Places the frame again at a recorded pose; nobody waits for the answer.
  void replay_stage_pose(std::string_view lease_id, const json::Value& pose);
  // At the end of a lease: true when the mask's retirement took the reply over.
  Result<bool> retire_stage_mask(inspection::visibility::Visibility visibility, std::string_view lease_id,
                                 const std::optional<inspection::FrameTarget>& target, const JsonCompletionSlot& slot);
  // "native:register-stage-bootstrap" (reader thread).
  Result<void> register_stage_bootstrap(std::string_view project_root, std::string_view page_url,
                                        const json::Value& plan) {
    return inspection::bootstrap::register_plan(*this, project_root, page_url, plan);
  }
  // Whether the board Play preview owns the surface.
  bool board_preview_owns_surface() const { return planning_.owns_surface(); }

  // --- preview fullscreen: state and commands (frame/fullscreen/commands.cpp) ---
  // The four fullscreen host-calls (reader thread); `reply` is called exactly once, from a new thread.
  void fullscreen_command(std::string_view channel, const json::Array& args, ValueCallback reply);
  // Main thread.
  Result<json::Value> fullscreen_state(const fullscreen::authorization::Scope& scope);
  Result<fullscreen::Ready> ready_fullscreen(const fullscreen::authorization::Scope& scope);
  void publish_fullscreen();
  // Any thread: cancels opens on their way and answers the lease to close, in any phase.
  std::optional<std::uint64_t> begin_fullscreen_retirement();
  // Any thread: begins a retirement and closes its lease on the main thread.
  void retire_fullscreen();
  bool fullscreen_owns_frame() const { return fullscreen_.owns_frame(); }
  bool fullscreen_owns_view(std::string_view label) const { return fullscreen_.owns_view(label); }
  // A copy of the live frame's runtime while the owner still holds the live frame.
  std::optional<Runtime> fullscreen_runtime(const fullscreen::Owner& owner);
  std::optional<fullscreen::Lease> active_fullscreen(std::uint64_t lease) const { return fullscreen_.open(lease); }

  // --- preview fullscreen: the window transaction (frame/fullscreen/transaction.cpp); main thread ---
  Result<json::Value> open_fullscreen(const fullscreen::authorization::Scope& scope, std::uint64_t counter);
  Result<fullscreen::Observation> attach_fullscreen(const std::shared_ptr<Webview>& preview, std::uint64_t lease,
                                                    const fullscreen::WindowState& saved, bool presents);
  Result<json::Value> commit_fullscreen(const std::shared_ptr<Webview>& preview, const fullscreen::WindowState& saved,
                                        const fullscreen::Owner& owner, std::uint64_t counter, std::uint64_t lease,
                                        fullscreen::Observation observation);
  void resize_fullscreen();
  void close_fullscreen(std::uint64_t lease, std::optional<fullscreen::WindowState> fallback);
  // The main window is being destroyed: the lease goes, nothing is restored or told.
  void forget_fullscreen();
  qm_window main_window() const { return window_; }

  // --- board Play (defined with the board preview, frame/planning/board_play.cpp) ---
  const Planning& planning() const { return planning_; }
  // The four board Play host-calls (reader thread): a malformed one is answered at once, on this
  // thread, through `refuse_now`; the others run on the main thread and answer through `reply`, once.
  void board_play(std::string_view channel, const json::Array& args, ValueCallback reply, ValueCallback refuse_now);
  static Result<void> board_play_on_main(const std::shared_ptr<Surface>& surface, std::string id,
                                         command::Action action, const JsonCompletionSlot& slot);
  Result<void> close_board_play(std::string_view id, const JsonCompletionSlot& slot);
  // Main thread, once the service stopped unexpectedly: closes the board preview unanswered.
  void retire_board_play();

  // The gate of the drawing stage's commands: under a Pan lease only what cannot edit the live page
  // passes, answered at once by the stage (main thread).
  Result<json::Value> stage_command(std::string_view command, const json::Array& args, stage::Stage& stage);
  Result<json::Value> stage_command(std::string_view command, const json::Array& args,
                                    const inspection::hand::opening::StageInvoke& invoke);
  // A command of the stage's preview frame; the reply is finished once, on the main thread.
  void invoke_stage_frame(std::string_view command, json::Array args, Reply reply);
  // --- the stage frame lease (frame/inspection/commands.cpp); main thread ---
  // A "frame:stage-*" command: the slot is completed (now or by a continuation), or the refusal
  // comes back for the caller to deliver.
  std::optional<std::string> stage_frame_on_main(std::string_view command, const json::Array& args,
                                                 const JsonCompletionSlot& slot);
  // Ends the lease held for a shell page that is going away (a load start of the shell), as its
  // "frame:stage-end" would: the next page cannot know the lease's id to end it itself.
  void end_stage_lease();
  // Posts `task` to the main thread with the webview's native handle; the posting failure's text
  // when it cannot.
  static std::optional<std::string> with_frame(const std::shared_ptr<Webview>& webview,
                                               std::function<void(qm_webview)> task);
  fullscreen::Fullscreen& fullscreen() { return fullscreen_; }
  std::span<const shell::Asset> assets() const;

  // --- Play and its ends (frame/play.cpp) ---
  // "native:play-preview" and "native:open-site-route" (reader thread); answered once through `reply`.
  void play(std::string_view page_url, bool keep, std::function<void(Result<void>)> reply);
  void open_site_route(std::string_view project_root, std::string_view page_url,
                       std::function<void(Result<void>)> reply);
  // The Play core, also for the native Pan hand (with its hand id).
  void play_owned(const url::Url& page, std::optional<std::uint64_t> hand, std::optional<std::string> project_root,
                  bool keep, std::function<void(Result<void>)> reply);
  // "native:hide-preview" and "native:close-preview" (no target); the work runs on the main thread.
  void hide_with_restoration(bool close, std::optional<RestorationTarget> target,
                             std::function<void(Result<void>)> reply);
  // "native:close-composition-play" (reader thread).
  void close_composition_play(std::string_view landing_url, bool restore, std::function<void(Result<void>)> reply);
  // Main thread: brings the hidden live frame back to a site page for the Restoration transaction.
  Result<void> navigate_hidden(std::uint64_t generation, std::uint64_t admission,
                               const std::shared_ptr<Webview>& webview, const url::Url& page);

  // --- element selection (frame/selection/surface_selection.cpp) ---
  struct SelectionTarget {
    std::shared_ptr<Webview> webview;
    url::Url url;
  };
  // The live webview and the page it shows while it is the admitted primary of this project root,
  // with no stage lease; reads the page on the main thread with no lock held (worker thread).
  std::optional<SelectionTarget> selection_target(std::string_view project_root);
  // "native:preview-selection" (worker thread): operation, project root, lease; answered once.
  void preview_selection(std::string_view operation, const std::string& project_root, const std::string& lease,
                         ValueCallback reply);
  // "verify" of a highlighted pick.
  void verify_focus(const std::string& project_root, const std::string& lease, ValueCallback reply);
  // Whether a copy of the reconcile grant is still current.
  bool reconcile_is_current(const selection::ReconcileGrant& copy);
  // The steps of a pick: arm and its continuation, wait, and the highlight step on the main thread.
  void arm(const std::string& project_root, const std::string& lease, ValueCallback reply);
  void arm_selection(const std::shared_ptr<Webview>& webview, const std::string& project_root, const std::string& lease,
                     Result<selection::SelectionDocument> document, ValueCallback reply);
  void wait_selection(const std::string& project_root, const std::string& lease, ValueCallback reply);
  void show_selection(const std::shared_ptr<Webview>& webview, const selection::SelectionDocument& document,
                      const std::string& project_root, const std::string& lease,
                      selection::SelectionObservation observation, ValueCallback reply);
  // "recognize" of a highlighted pick.
  void recognize(const std::string& project_root, const std::string& lease, ValueCallback reply);
  // "native:preview-draft" (worker thread): operation, project root, lease, payload; answered once.
  void preview_draft(std::string_view operation, const std::string& project_root, const std::string& lease,
                     const json::Value& payload, ValueCallback reply);

  // --- captures of saved pages (capture/thumbnail.cpp); reader thread, answered once ---
  void capture_project_thumbnail(std::string_view project_root, std::string_view page_url, ValueCallback reply);
  void capture_catalogue_thumbnail(std::string_view project_root, std::string_view page_url, std::string_view source,
                                   ValueCallback reply);
  void capture_project_artboard(std::string_view project_root, std::string_view page_url, std::uint32_t width,
                                ValueCallback reply);
  // --- design tokens and page structure (capture/tokens_structure.cpp); reader thread, answered once ---
  void read_owned_page(std::string_view project_root, std::string_view page_url, std::uint64_t width,
                       passive_observation::Mode mode, ValueCallback reply);
  // --- Build page check (capture/build_check.cpp) ---
  // Worker thread: blocks it for at most two passes of 17 seconds.
  Result<json::Value> verify_build_page(std::string_view project_root, std::string_view page_url);
  // Whether the admission still gives the target its epoch.
  Result<void> assert_build_target(const build_verification::Target& target);
  // "native:observe-appearance" (capture/appearance.cpp): reader thread, answered once.
  void observe_appearance(std::string_view project_root, std::string_view page_url, const json::Value& input,
                          ValueCallback reply);
  // "native:brand-specimen" (capture/brand_specimen.cpp): reader thread, answered once.
  void capture_brand_specimen(const json::Value& request, ValueCallback reply);

  // --- island parameters (frame/parameters.cpp) ---
  // "native:apply-island-parameters" (reader thread); answered once through `reply`.
  void apply_island_parameters(std::string_view project_root, std::string_view page_url, std::string_view occurrence,
                               const json::Value& values, std::function<void(Result<json::Value>)> reply);
  // The live frame while it plays exactly that generated island page of the admitted primary of
  // that project. Read-only; takes the admission and then the live frame lock.
  std::optional<FrameOwner> parameter_target(std::string_view project_root, const url::Url& page);

  // --- diagnostic card cut-out (frame/cutouts.cpp); main thread ---
  // "frame:diagnostic-cutout": the slot gets true or false later; an error text comes back here.
  std::optional<std::string> diagnostic_cutout_on_main(const json::Array& args, JsonCompletionSlot slot);
  // The frame that may carry the card: the live frame while no fullscreen, no stage lease and no
  // Play holds it and its runtime is the admitted primary.
  std::optional<FrameOwner> diagnostic_owner();
  bool latest_cutout(std::uint64_t revision);
  // Removes the cut-out when the frame labelled so carries it (a load started there).
  void clear_diagnostic_for(std::string_view label);
  void clear_current_diagnostic();
  // A page of the admitted primary finished loading in the frame labelled so: the shell may send
  // its card again.
  void diagnostic_document_ready(std::string_view label, std::uint64_t generation);

 private:
  struct Gathered;
  // The main-thread body of `hide_with_restoration`.
  void hide_on_main(bool close, const std::optional<RestorationTarget>& target, const CompletionSlot& slot);
  // A change of admission empties the card's record, and the hole goes from the frame with it.
  void clear_diagnostic_on_admission();
  // Takes the card's hole out of the live frame labelled so, later on the main thread, unless a
  // card has been put on record for that frame by then.
  void clear_card_hole(std::string_view label);
  // The "owned-mask" answer of an installation.
  void stage_mask_installed(const inspection::visibility::Install& install, const SharedStageDocument& document,
                            std::uint64_t generation, Result<json::Value> height, const JsonCompletionSlot& slot);
  // The main-thread placement work dispatched by `place_prepared`.
  static void place_on_main(const Gathered& g);
  // `schedule_position`'s body on the main thread.
  void position_on_main(url::Url url, InitialPlacement initial, FrameIntent intent, CompletionSlot slot);

  qm_window window_;
  shell::App* app_;
  std::string window_label_;
  Guarded<RuntimeAdmission> runtime_admission_;
  Guarded<std::optional<Live>> live_;
  Navigation navigation_;
  Planning planning_;
  fullscreen::Fullscreen fullscreen_;
  inspection::SharedLease lease_;
  selection::Selections selections_;
  Guarded<Cutouts> cutouts_;
  ResizeBounds::Shared resize_bounds_;
  std::atomic<std::uint64_t> preview_labels_{0};
  std::atomic<std::uint64_t> hide_epoch_{0};
  std::function<void()> retiring_;
  std::function<void()> state_observed_;
};

}  // namespace qm::frame
