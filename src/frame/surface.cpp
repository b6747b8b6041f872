/*
 * Runs the preview surface's live frame and ties it to runtime admission. Page-load and navigation
 * hooks built for each frame feed the stage document state, navigation tracking and selection
 * clearing. A change of admission clears selections and grant, then schedules a retirement that
 * detaches any live frame outside the admitted runtimes. Work on a webview is posted to the main
 * thread, and state is copied out of its guard before any post or URL read. Stage frame commands
 * and the diagnostic cutout also run on the main thread and answer through a completion slot.
 */
#include "frame/surface.h"

#include <future>

#include "qm/app.h"
#include "qm/frame.h"
#include "qm/webview.h"
#include "shell/app.h"
#include "stage/stage.h"

namespace qm::frame {

using shell::App;
using shell::kLoopEnded;

void complete(const CompletionSlot& slot, Result<void> result) { slot.complete(std::move(result)); }

void inspection::complete(const JsonCompletionSlot& slot, Result<json::Value> result) {
  slot.complete(std::move(result));
}

// A frame is reusable only for the same runtime. Site purposes and intents without a route accept
// any page, while a routed intent needs the committed site page to have exactly the wanted href.
bool Live::can_reuse(const Runtime& wanted, const url::Url& url, const FrameIntent& intent) const {
  if (runtime != wanted) return false;
  if (intent.purpose == FrameIntent::Purpose::Site || !intent.route) return true;
  return committed_site && committed_site->href == url.href;
}

// A generation is known only when the committed site page and the stage document's finished URL
// both equal this href; an empty lock result also gives none.
std::optional<std::uint64_t> Live::committed_generation(const url::Url& url) const {
  if (!committed_site || committed_site->href != url.href) return std::nullopt;
  return stage_document
      ->with([&](const StageDocument& d) -> std::optional<std::uint64_t> {
        if (d.finished_url && d.finished_url->href == url.href) return d.generation;
        return std::nullopt;
      })
      .value_or(std::nullopt);
}

// Navigation is decided by the given policy; new windows, downloads and permission requests are
// always refused.
FrameBuilder isolated_frame(std::string label, const url::Url& url,
                            std::function<bool(const shell::Navigation&)> policy) {
  FrameBuilder builder;
  builder.wanted.label = std::move(label);
  builder.wanted.url = url.href;
  // No data directory: a preview keeps its website data in memory and never shares the shell's store.
  builder.wanted.data_directory = std::nullopt;
  builder.hooks.navigation = std::move(policy);
  builder.hooks.new_window = [](std::string_view) { return false; };
  builder.hooks.download = [](std::string_view) { return false; };
  builder.hooks.permission = [](std::string_view) { return false; };
  return builder;
}

Surface::Surface(const Window& window, std::function<void()> retiring, std::function<void()> state_observed)
    : window_(window.id()),
      app_(&window.app()),
      window_label_(window.label()),
      planning_(window),
      resize_bounds_(ResizeBounds::for_window(layout_probe(), Clock::now())),
      retiring_(std::move(retiring)),
      state_observed_(std::move(state_observed)) {}

resize::LayoutProbe Surface::layout_probe() const {
  return [window = window_](double& width, double& height) { return qm_shell_layout_size(window, &width, &height); };
}

// --- runtime admission ---

void Surface::observe_state(const json::Value& state) {
  // The observer runs for every state, changed or not.
  if (state_observed_) state_observed_();
  const auto changed = runtime_admission_.with([&](RuntimeAdmission& a) { return a.observe(state); });
  // Nothing more happens unless admission actually changed. A change clears the diagnostic, the
  // selection session and grant, and the history, then schedules retirement.
  if (!changed || !*changed) return;
  clear_diagnostic_on_admission();
  selections_.clear_all();
  // A remembered Play scroll belonged to the old admission.
  live_.with([](std::optional<Live>& l) {
    if (l) (void)l->history.close(false);
  });
  schedule_retirement();
}

Result<void> Surface::register_draft(std::string_view project_root, std::string_view origin) {
  auto result = runtime_admission_.with([&](RuntimeAdmission& a) { return a.register_draft(project_root, origin); });
  if (!result) return fail(kPoisonedLock);
  return std::move(*result);
}

Result<void> Surface::revoke_draft(std::string_view project_root, std::string_view origin) {
  const auto removed = runtime_admission_.with([&](RuntimeAdmission& a) { return a.revoke_draft(project_root, origin); });
  if (!removed) return fail(kPoisonedLock);
  // Retirement is scheduled only when a draft was actually removed.
  if (*removed) schedule_retirement();
  return {};
}

std::optional<std::string> current_url(const std::shared_ptr<Webview>& webview) {
  // On the main thread the URL is read directly; on any other thread the read is posted and the
  // caller blocks on the future until the main thread answers.
  if (qm_app_on_main_thread()) return webview->url();
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  // A failed post means no read and no URL.
  if (!App::post([webview, answer] { answer->set_value(webview->url()); })) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the read ran
  }
}

// Runs the same checks as selection_target, minus the stage lease: primary before and after the
// URL read, and the same frame afterwards.
std::optional<std::string> Surface::current_preview_url() {
  struct Copy {
    std::shared_ptr<Webview> webview;
    Runtime runtime;
  };
  const auto copied = live_.with([](std::optional<Live>& l) -> std::optional<Copy> {
    if (!l) return std::nullopt;
    return Copy{l->webview, l->runtime};
  });
  if (!copied || !*copied || !(*copied)->webview) return std::nullopt;
  const Copy& copy = **copied;
  const auto is_primary = [&] {
    return runtime_admission_.with([&](RuntimeAdmission& a) { return a.is_primary(copy.runtime); }).value_or(false);
  };
  if (!is_primary()) return std::nullopt;
  const auto text = current_url(copy.webview);
  if (!text) return std::nullopt;
  const auto url = url::parse(*text);
  if (!url || !copy.runtime.includes(*url)) return std::nullopt;
  if (!is_primary()) return std::nullopt;
  const auto same_frame = live_.with([&](std::optional<Live>& l) {
    return l && l->webview && l->webview->label() == copy.webview->label();
  });
  if (!same_frame || !*same_frame) return std::nullopt;
  return url->href;
}

void Surface::note_committed_site(std::string_view label, const Runtime& runtime, const url::Url& url) {
  if (!runtime.is_site_document(url)) return;
  live_.with([&](std::optional<Live>& l) {
    if (l && l->webview && l->webview->label() == label && l->runtime == runtime && !l->generated_island) {
      l->committed_site = url;
    }
  });
}

// --- live frame ---

std::string Surface::next_preview_label() {
  // The counter is shared and relaxed; the first label is "preview", later ones "preview-1",
  // "preview-2" and so on.
  const std::uint64_t n = preview_labels_.fetch_add(1, std::memory_order_relaxed);
  return n == 0 ? std::string("preview") : "preview-" + std::to_string(n);
}

void Surface::retire_stale() {
  // A fullscreen lease whose owner no longer has a runtime is closed before anything else.
  if (const auto lease = fullscreen_.current()) {
    if (!fullscreen_runtime(lease->owner)) close_fullscreen(lease->lease, std::nullopt);
  }
  std::optional<Live> stale;
  // Under the admission lock, navigation tracking is retired with a test for URLs inside the
  // primary runtime and the current generation. A live frame whose runtime is no longer contained
  // is taken out, the live lock nested inside the admission lock.
  runtime_admission_.with([&](RuntimeAdmission& admission) {
    navigation_.retire(
        [&](const url::Url& url) { return admission.primary() && admission.primary()->includes(url); },
        admission.generation());
    live_.with([&](std::optional<Live>& l) {
      if (l && !admission.contains(l->runtime)) {
        stale = std::move(l);
        l.reset();
      }
    });
  });
  // The stale frame is detached only after both locks are released.
  if (stale) detach(std::move(*stale));
}

void Surface::schedule_retirement() {
  // A surface being destroyed schedules nothing; the posted task holds the surface strongly until
  // it runs.
  auto self = weak_from_this().lock();
  if (!self) return;
  (void)App::post([surface = std::move(self)] { surface->retire_stale(); });
}

void Surface::detach(Live live) {
  if (live.webview) {
    (void)App::post([webview = live.webview] {
      qm_detach_frame(webview->id());
      qm_webview_destroy(webview->id());
    });
  }
}

std::function<bool(const shell::Navigation&)> Surface::live_navigation_policy(std::weak_ptr<Surface> surface,
                                                                             std::string label, Runtime runtime) {
  return [surface = std::move(surface), label = std::move(label), runtime = std::move(runtime)](
             const shell::Navigation& navigation) {
    const auto url = url::parse(navigation.url);
    // A URL outside the frame's runtime is refused. With the surface gone, anything inside it is
    // allowed, and while fullscreen owns this view only site documents may load.
    if (!url || !runtime.includes(*url)) return false;
    const auto held = surface.lock();
    if (!held) return true;
    if (held->fullscreen_owns_view(label)) return runtime.is_site_document(*url);
    return true;
  };
}

std::function<void(shell::LoadEvent, std::string_view)> Surface::live_page_load(std::weak_ptr<Surface> surface,
                                                                               std::string label, Runtime runtime,
                                                                               SharedStageDocument document) {
  return [surface = std::move(surface), label = std::move(label), runtime = std::move(runtime),
          document = std::move(document)](shell::LoadEvent event, std::string_view text) {
    const bool finished = event == shell::LoadEvent::Finished;
    const bool failed = event == shell::LoadEvent::Failed;
    const auto url = url::parse(text);
    // A failed load leaves no page of its URL: the frame shows what came before it, or the
    // platform's error page, which starts a document of its own and must never count as the page.
    document->with([&](StageDocument& d) {
      if (finished) {
        d.finished_url = url;
      } else {
        d.start();
      }
    });
    const auto held = surface.lock();
    if (!held) return;
    if (finished) {
      held->stage_document_finished(label, runtime, url, document);
    } else {
      // A start or a failure ends the selection session on this frame and clears its diagnostic.
      held->stage_document_started(label, runtime);
      held->selections_.clear_view(label);
      held->clear_diagnostic_for(label);
    }
    const auto admitted = held->runtime_admission_.with(
        [&](RuntimeAdmission& a) { return std::pair(a.is_primary(runtime), a.generation()); });
    // Navigation tracking hears only of primary runtimes and URLs inside them, with the admission
    // generation attached to each event.
    if (!admitted || !admitted->first || !url || !runtime.includes(*url)) return;
    if (failed) return held->navigation_.page_failed(label, admitted->second, *url);
    held->navigation_.page_event(label, admitted->second, finished, *url);
    // Only a finished load records the committed site page and readies the diagnostic.
    if (!finished) return;
    held->note_committed_site(label, runtime, *url);
    held->diagnostic_document_ready(label, admitted->second);
  };
}

void Surface::stage_document_kept(std::string_view label, const url::Url& url) {
  const auto frame = live_.with([&](std::optional<Live>& l) -> std::optional<std::pair<Runtime, SharedStageDocument>> {
    if (!l || !l->webview || l->webview->label() != label) return std::nullopt;
    return std::pair(l->runtime, l->stage_document);
  });
  if (!frame || !*frame) return;
  const auto& [runtime, document] = **frame;
  // Only a frame between documents takes the page back; one that finished another load keeps it.
  const auto kept = document->with([&](StageDocument& d) {
    if (d.finished_url) return false;
    d.finished_url = url;
    return true;
  });
  if (kept && *kept) stage_document_finished(label, runtime, url, document);
}

// --- stage lease and fullscreen ---

void Surface::invoke_stage_frame(std::string_view command, json::Array args, Reply reply) {
  // The reply is shared so every copy of the slot finishes the same one; a failed post answers
  // kLoopEnded.
  auto held = std::make_shared<Reply>(std::move(reply));
  const JsonCompletionSlot slot([held](Result<json::Value> result) { held->finish(result); });
  auto self = shared_from_this();
  if (!App::post([self, slot, command = std::string(command), args = std::move(args)] {
        // The diagnostic cutout command has its own handler and every other command goes to the
        // stage frame handler; a returned error text completes the slot with a failure.
        auto error = command == "frame:diagnostic-cutout" ? self->diagnostic_cutout_on_main(args, slot)
                                                           : self->stage_frame_on_main(command, args, slot);
        if (error) inspection::complete(slot, fail(std::move(*error)));
      })) {
    inspection::complete(slot, fail(std::string(kLoopEnded)));
  }
}

std::optional<std::string> Surface::with_frame(const std::shared_ptr<Webview>& webview,
                                               std::function<void(qm_webview)> task) {
  // The task receives the webview's id; the only error reported is a loop that has already ended.
  if (!App::post([view = webview->id(), task = std::move(task)] { task(view); })) return std::string(kLoopEnded);
  return std::nullopt;
}

std::span<const shell::Asset> Surface::assets() const { return app_->context().assets; }

}  // namespace qm::frame
