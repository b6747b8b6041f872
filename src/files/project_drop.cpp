/*
 * Takes drops from the native hook on the shell webview and turns them into page events.
 * on_dropped copies the items and calls Handler::dropped, which clears both registries on every
 * drop and posts a Landing. On the main thread the Landing converts the point to CSS pixels,
 * issues a folder token through ProjectDrops and emits the folder event. It then starts a detached
 * thread for ImageDrops::publish. ProjectDrops keeps at most one grant behind a guard; consume
 * gives its path out once, before the deadline.
 */
#include "files/project_drop.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "files/image_drop.h"
#include "qm/drops.h"
#include "qm/shell.h"
#include "shell/app.h"
#include "shell/subscriptions.h"
#include "support/app_url.h"
#include "support/threads.h"
#include "support/token.h"
#include "support/utf8.h"

namespace qm::shell {
namespace project_drop {

std::optional<std::string> drop_token() {
  std::string text = token::random_hex();
  // A generated text that fails the hex check gives no token at all.
  if (!token::is_hex(text)) return std::nullopt;
  return text;
}

bool valid_path(std::string_view path) {
  return !path.empty() && path.size() <= kMaxPath && path.front() == '/' &&
         path.find('\0') == std::string_view::npos && utf8::valid(path);
}

std::int32_t css_coordinate(double value) {
  using Limits = std::numeric_limits<std::int32_t>;
  const double floored = std::floor(value);
  // A NaN would make every comparison false and the cast undefined, so it becomes 0.
  if (std::isnan(floored)) return 0;
  if (floored <= static_cast<double>(Limits::min())) return Limits::min();
  if (floored >= static_cast<double>(Limits::max())) return Limits::max();
  // For example 3.9 gives 3, -0.5 gives -1, and 1e12 or infinity gives the largest 32-bit value.
  return static_cast<std::int32_t>(floored);
}

json::Value drop_record(std::int32_t x, std::int32_t y, const std::optional<std::string>& token) {
  json::Object record;
  record["x"] = x;
  record["y"] = y;
  record["token"] = token ? json::Value(json::String(*token)) : json::Value(nullptr);
  return record;
}

namespace {

// The drop's main-thread step: where it landed in CSS pixels, the folder event and the image
// publication.
struct Landing {
  Handler handler;
  double x = 0, y = 0;
  std::optional<std::string> path;
  Clock::time_point drop_time;
  bool folder_listener = false;
  bool image_listener = false;
  std::optional<std::uint64_t> generation;

  void run() const {
    const auto view = handler.view.lock();
    if (!view) return;
    // If the window cannot be found or the point cannot be converted, neither the folder event nor
    // the image publication happens.
    const auto window = view->app().window(view->window_label());
    double css_x = 0, css_y = 0;
    if (!window || !qm_shell_drop_css_point(window->id(), view->id(), &css_x, &css_y, x, y)) return;
    const std::int32_t px = css_coordinate(css_x);
    const std::int32_t py = css_coordinate(css_y);
    if (folder_listener) {
      std::vector<std::string> one;
      // With no single path, issue gets an empty list and returns no token; the folder event still
      // goes out with a null token.
      if (path) one.push_back(*path);
      const auto token = handler.drops->issue(one, drop_time);
      (void)handler.emit(kFolderEvent, json::Array{drop_record(px, py, token)});
    }
    // A generation exists only when images->clear knew a project root.
    if (image_listener && generation) {
      // Without a thread the image drop is abandoned; the folder event has gone already.
      (void)start_detached([images = handler.images, emit = handler.emit, generation = *generation, path = path, px, py,
                            drop_time = drop_time] {
        ImageDrops::publish(images, emit, generation, path, px, py, drop_time);
      });
    }
  }
};

bool app_page(const Webview& view) {
  if (view.label() != kShellLabel) return false;
  const auto url = view.url();
  return url && app_url::is_app_page(*url);
}

}  // namespace

void Handler::dropped(std::span<const std::string> items, double x, double y) const {
  // Both registries are cleared before any check, so any drop, even an empty one or one off the
  // app page, ends the earlier grant and pending image.
  drops->clear();
  const std::optional<std::uint64_t> generation = images->clear();
  if (items.empty()) return;
  const auto shown = view.lock();
  // Non-finite coordinates could not be converted to CSS points.
  if (!std::isfinite(x) || !std::isfinite(y) || !shown || !app_page(*shown)) return;
  // The look-ups count a poisoned set as no subscription.
  const bool folder_listener = subscriptions->contains(kFolderEvent);
  const bool image_listener = subscriptions->contains(kImageEvent);
  std::optional<std::string> path;
  // A drop of several items gets no path: no folder token and no image.
  if (items.size() == 1) path = items.front();
  // The drop time is taken here, before posting, so a token's lifetime counts from the drop rather
  // than from the landing.
  Landing landing{*this, x, y, std::move(path), drops->now(), folder_listener, image_listener, generation};
  (void)App::post([landing = std::move(landing)] { landing.run(); });
}

}  // namespace project_drop

namespace {

project_drop::Now monotonic(project_drop::Now now) {
  if (now) return now;
  return [] { return project_drop::Clock::now(); };
}

// The native drop hook's context: the handler, given back when the webview goes.
void on_dropped(void* context, const qm_dropped_item* items, std::size_t count, double x, double y) {
  std::vector<std::string> paths;
  paths.reserve(count);
  // The explicit length keeps embedded NUL bytes, which valid_path later rejects.
  for (std::size_t i = 0; i < count; ++i) paths.emplace_back(items[i].bytes, items[i].length);
  static_cast<const project_drop::Handler*>(context)->dropped(paths, x, y);
}

// The platform calls this when the webview goes; it frees the Handler created in observe.
void release_handler(void* context) { delete static_cast<project_drop::Handler*>(context); }

}  // namespace

ProjectDrops::ProjectDrops(std::function<void()> cleared, project_drop::Now now)
    : cleared_(std::move(cleared)), now_(monotonic(std::move(now))) {}

void ProjectDrops::clear() {
  // The callback runs before the grant is reset.
  if (cleared_) cleared_();
  grant_.with([](std::optional<DropGrant>& g) { g.reset(); });
}

std::optional<std::string> ProjectDrops::issue(std::span<const std::string> paths, Clock::time_point drop_time) {
  auto granted = grant_.with([&](std::optional<DropGrant>& g) -> std::optional<std::string> {
    // The old grant goes first, so an issue that fails still leaves no grant.
    g.reset();
    if (paths.size() != 1 || !project_drop::valid_path(paths.front())) return std::nullopt;
    auto token = project_drop::drop_token();
    if (!token) return std::nullopt;
    // Whatever single path was dropped is handed out: the service decides what it may open.
    g = DropGrant{*token, paths.front(), drop_time + project_drop::kLifetime};
    return token;
  });
  // An empty result from with is taken as no token.
  return granted ? std::move(*granted) : std::nullopt;
}

std::optional<std::string> ProjectDrops::consume(std::string_view presented) {
  const Clock::time_point now = now_();
  // A non-hex token is turned away before the lock is taken, so it leaves the grant alone.
  if (!token::is_hex(presented)) return std::nullopt;
  auto path = grant_.with([&](std::optional<DropGrant>& g) -> std::optional<std::string> {
    if (!g) return std::nullopt;
    // An expired grant is removed the first time anyone presents a token after its deadline.
    if (now >= g->deadline) {
      g.reset();
      return std::nullopt;
    }
    // A wrong token leaves the grant in place for the right one.
    if (!token::equal(presented, g->token)) return std::nullopt;
    std::string granted = std::move(g->path);
    // Resetting after taking the path makes each grant good for one redeem.
    g.reset();
    return granted;
  });
  return path ? std::move(*path) : std::nullopt;
}

bool ProjectDrops::observe(const std::shared_ptr<ProjectDrops>& drops, const std::shared_ptr<Webview>& shell,
                           const std::shared_ptr<Subscriptions>& subscriptions,
                           const std::shared_ptr<ImageDrops>& images, project_drop::Emit emit) {
  if (!drops || !shell || !subscriptions || !images || !emit) return false;
  auto* handler = new project_drop::Handler{drops, subscriptions, images, std::move(emit), shell};
  const qm_drop_hooks hooks{handler, on_dropped, release_handler};
  // On success the platform owns the handler and releases it through release_handler; on refusal
  // it is freed here.
  if (qm_webview_observe_drops(shell->id(), &hooks)) return true;
  delete handler;
  return false;
}

}  // namespace qm::shell
