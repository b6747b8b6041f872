/*
 * Verifies that a loopback page of the primary runtime renders at each width in kWidths, one pass
 * per width, and replies with the mode, runtime epoch, URL and viewports. verify admits a Target
 * under the admission lock. For each width it re-checks the target, posts a pass to the main
 * thread, and blocks on a one-shot channel until render_reply sends a verdict or the wait gives
 * up. Sender and Receiver share one Slot guarded by a mutex and condition variable, whose flags
 * record the verdict, which side is gone and whether the wait expired. The build epoch is compared
 * before each pass, on the main thread, and after each answer.
 */
#include "capture/build_check.h"

#include "frame/surface.h"
#include "qm/page_reads.h"
#include "shell/app.h"
#include "support/utf8.h"

namespace qm::frame::build_verification {
namespace {

// Where the front end's build puts the Build check script among the embedded assets.
constexpr std::string_view kCheckScript = "/page-scripts/build-check.js";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One pass on the main thread: the admission once more, then the platform's check.
void pass_on_main(const std::shared_ptr<Surface>& surface, const Target& target, const std::string& url,
                  const std::string& origin, const std::string& script, std::uint32_t width,
                  const std::shared_ptr<Sender>& sender) {
  // A target that changed answers through the shared sender, and no platform call is made.
  if (auto current = surface->assert_build_target(target); !current) return sender->send(std::move(current.error()));
  // The platform gets its own heap Sender moved out of the shared one; render_reply frees it after
  // sending.
  qm_verify_passive_build_view(url.c_str(), origin.c_str(), width, kHeight, script.c_str(),
                               new Sender(std::move(*sender)), render_reply);
}

}  // namespace

// Over-long URLs, control characters, non-loopback URLs and any query or fragment give
// kChooseRoute; a URL with no primary build epoch for this root gives kNotOwned.
Result<Target> Target::make(const RuntimeAdmission& admission, std::string_view project_root,
                            std::string_view page_url) {
  const std::string choose(kChooseRoute);
  if (page_url.size() > kMaxUrlBytes || utf8::has_control_character(page_url)) return fail(choose);
  auto url = runtime::loopback(page_url);
  if (!url || url->query || url->fragment) return fail(choose);
  const auto epoch = admission.primary_build_epoch(project_root, *url);
  if (!epoch) return fail(std::string(kNotOwned));
  return Target{std::move(*url), std::string(project_root), *epoch};
}

// A poisoned lock, or a different epoch for the root and URL, gives kChanged.
Result<void> assert_target(Guarded<RuntimeAdmission>& admission, const Target& target) {
  const bool same = admission
                        .with([&](const RuntimeAdmission& a) {
                          return a.primary_build_epoch(target.root, target.url) == target.epoch;
                        })
                        .value_or(false);
  if (!same) return fail(std::string(kChanged));
  return {};
}

// Waking the receiver lets it report Closed at once instead of waiting out its limit.
Sender::~Sender() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->sender_gone = true;
  slot_->changed.notify_all();
}

// Only the first verdict is kept; one arriving after the receiver left or the wait expired is
// dropped.
void Sender::send(Verdict verdict) {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  if (slot_->verdict || slot_->receiver_gone || slot_->expired) return;
  slot_->verdict = std::move(verdict);
  slot_->changed.notify_all();
}

Receiver::~Receiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
}

// Called with the lock held. A verdict means Answered; otherwise the result is Closed when the
// sender is gone, else TimedOut, which also covers an expired wait.
Receiver::Received Receiver::received(std::unique_lock<std::mutex>&) const {
  if (slot_->verdict) return {Status::Answered, *slot_->verdict};
  return {slot_->sender_gone ? Status::Closed : Status::TimedOut, std::nullopt};
}

Receiver::Received Receiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(slot_->mutex);
  slot_->changed.wait_for(lock, limit, [&] { return slot_->verdict || slot_->sender_gone; });
  // A verdict that comes after this is dropped by the sender.
  slot_->expired = !slot_->verdict;
  return received(lock);
}

// Waits without a limit; only a verdict, the sender's end or expiry() ends it.
Receiver::Received Receiver::wait() {
  std::unique_lock lock(slot_->mutex);
  slot_->changed.wait(lock, [&] { return slot_->verdict || slot_->sender_gone || slot_->expired; });
  slot_->expired = !slot_->verdict;
  return received(lock);
}

// The returned callable keeps the slot alive and expires it unless a verdict is already in.
std::function<void()> Receiver::expiry() const {
  return [slot = slot_] {
    std::lock_guard lock(slot->mutex);
    if (slot->verdict) return;
    slot->expired = true;
    slot->changed.notify_all();
  };
}

std::pair<Sender, Receiver> channel() {
  auto slot = std::make_shared<detail::Slot>();
  return {Sender(slot), Receiver(slot)};
}

Receiver::Received wait_on_clock(Receiver& receiver, std::chrono::milliseconds limit) {
  return receiver.wait_for(limit);
}

// Owns the Sender made in pass_on_main. A null failure sends an empty verdict, which verify reads
// as a passed width.
void render_reply(void* context, const char* failure) {
  std::unique_ptr<Sender> sender(static_cast<Sender*>(context));
  sender->send(failure != nullptr ? Verdict(utf8::lossy(failure)) : std::nullopt);
}

// One {height, width} object per entry of kWidths, in that order, each with height kHeight.
json::Value reply_object(const Target& target) {
  json::Array viewports;
  for (const std::uint32_t width : kWidths) viewports.push_back(json::Object{{"height", kHeight}, {"width", width}});
  return json::Object{{"mode", kMode},
                      {"runtimeEpoch", target.epoch},
                      {"url", target.url.href},
                      {"viewports", std::move(viewports)}};
}

Result<json::Value> verify(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
                           std::string_view project_root, std::string_view page_url, const Wait& wait) {
  auto admitted = surface->runtime_admission().with([&](const RuntimeAdmission& admission) {
    return Target::make(admission, project_root, page_url);
  });
  // A poisoned lock answers kNotOwned.
  if (!admitted) return fail(std::string(kNotOwned));
  if (!*admitted) return fail(std::move(admitted->error()));
  const Target target = std::move(**admitted);
  const std::string origin = url::origin(target.url);
  const std::string script(shell::asset_text(assets, kCheckScript));

  // The target is asserted before each pass and after each answer, so a runtime that changes
  // mid-check fails instead of passing.
  for (const std::uint32_t width : kWidths) {
    if (auto current = surface->assert_build_target(target); !current) return fail(std::move(current.error()));
    if (has_nul(target.url.href)) return fail(std::string(kInvalidRoute));
    if (has_nul(origin)) return fail(std::string(kInvalidOrigin));
    auto [sender, receiver] = channel();
    auto held = std::make_shared<Sender>(std::move(sender));
    const bool posted = shell::App::post([surface, target, origin, script, width, held = std::move(held)] {
      pass_on_main(surface, target, target.url.href, origin, script, width, held);
    });
    if (!posted) return fail(std::string(kUnavailable));
    // Anything but Answered, whether timed out or closed, gives kSilent; an Answered verdict that
    // carries text is the failure returned.
    const Receiver::Received received = wait(receiver, kPassWait);
    if (received.status != Receiver::Status::Answered) return fail(std::string(kSilent));
    if (auto current = surface->assert_build_target(target); !current) return fail(std::move(current.error()));
    if (received.verdict) return fail(*received.verdict);
  }
  return reply_object(target);
}

}  // namespace qm::frame::build_verification

namespace qm::frame {

// Uses wait_on_clock, a plain timed wait, as the Wait.
Result<json::Value> Surface::verify_build_page(std::string_view project_root, std::string_view page_url) {
  return build_verification::verify(shared_from_this(), assets(), project_root, page_url,
                                    build_verification::wait_on_clock);
}

Result<void> Surface::assert_build_target(const build_verification::Target& target) {
  return build_verification::assert_target(runtime_admission(), target);
}

}  // namespace qm::frame
